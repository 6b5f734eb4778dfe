// The settings table against what names the settings: the man page, the
// README, --help, the trace categories, and the program's own sources. A
// setting added to one and not the others fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_log.h"
#include "host/settings.h"
#include "host/settings_table.h"
#include "tests/support/run.h"

namespace host {
namespace {

using Names = std::set<std::string>;

struct Entry {
  Names names;       // the DOOR_* names the entry is headed by
  std::string text;  // the whole entry
};

Names DoorNames(const std::string& text) {
  static const std::regex door("DOOR_[A-Z0-9_]*[A-Z0-9]");
  Names names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), door); it != std::sregex_iterator(); ++it)
    names.insert(it->str());
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// man/morvante.1's ENVIRONMENT: each .TP's tag line and what follows it.
std::vector<Entry> ManEntries() {
  const std::vector<std::string> lines = Lines(support::ReadFile(support::SourcePath("man/morvante.1")));
  std::vector<Entry> entries;
  bool inside = false, entry = false, tag = false;
  for (const std::string& line : lines) {
    if (line.starts_with(".SH")) inside = line == ".SH ENVIRONMENT";
    if (!inside) continue;
    if (line.starts_with(".TP") || line.starts_with(".PP")) {
      entry = tag = line.starts_with(".TP");
      if (tag) entries.emplace_back();
      continue;
    }
    if (!entry) continue;
    if (tag) entries.back().names = DoorNames(line);
    entries.back().text += line + "\n";
    tag = false;
  }
  return entries;
}

// README.md's Settings section: each row of its table, headed by its first cell.
std::vector<Entry> ReadmeEntries() {
  const std::vector<std::string> lines = Lines(support::ReadFile(support::SourcePath("README.md")));
  std::vector<Entry> entries;
  bool inside = false;
  for (const std::string& line : lines) {
    if (line.starts_with("## ")) inside = line == "## Settings";
    if (!inside || !line.starts_with("| `")) continue;
    entries.push_back({DoorNames(line.substr(0, line.find('|', 1))), line});
  }
  return entries;
}

// --help's environment: each setting's block, headed by its name at the indent.
std::vector<Entry> HelpEntries() {
  std::vector<Entry> entries;
  bool entry = false;
  for (const std::string& line : Lines(HelpText())) {
    if (line.starts_with("  DOOR_")) entries.push_back({{line.substr(2, line.find(' ', 2) - 2)}, ""});
    entry = line.starts_with("  DOOR_") || (entry && line.starts_with("    "));
    if (entry) entries.back().text += line + "\n";
  }
  return entries;
}

Names AllNames(const std::vector<Entry>& entries) {
  Names all;
  for (const Entry& e : entries) all.insert(e.names.begin(), e.names.end());
  return all;
}

// What a document must head its entries by: a single name as it is, a
// family by its first and last member (DOOR_COM1 ... DOOR_COM8).
Names DocumentedForms() {
  Names names;
  for (const SettingRow& row : SettingRows()) {
    names.insert(SettingNameOf(row, row.name.first));
    names.insert(SettingNameOf(row, row.name.last));
  }
  return names;
}

const Entry* EntryFor(const std::vector<Entry>& entries, const std::string& name) {
  for (const Entry& e : entries)
    if (e.names.count(name)) return &e;
  return nullptr;
}

TEST(SettingsDocuments, ManPageAndReadmeNameEveryRowAndNoOtherSetting) {
  const struct {
    const char* document;
    std::vector<Entry> entries;
  } documents[] = {{"man/morvante.1", ManEntries()}, {"README.md", ReadmeEntries()}};
  for (const auto& d : documents) {
    SCOPED_TRACE(d.document);
    ASSERT_FALSE(d.entries.empty());
    EXPECT_EQ(AllNames(d.entries), DocumentedForms());
  }
}

TEST(SettingsDocuments, HelpListsEveryRowOnce) {
  const std::vector<Entry> help = HelpEntries();
  Names expected;
  for (const SettingRow& row : SettingRows()) expected.insert(SettingDisplayName(row));
  EXPECT_EQ(AllNames(help), expected);
  EXPECT_EQ(help.size(), SettingRows().size());
}

TEST(SettingsDocuments, EveryTraceCategoryIsNamedWhereDoorTraceIs) {
  const struct {
    const char* document;
    std::vector<Entry> entries;
  } documents[] = {{"man/morvante.1", ManEntries()}, {"README.md", ReadmeEntries()}, {"--help", HelpEntries()}};
  for (const auto& d : documents) {
    SCOPED_TRACE(d.document);
    const Entry* trace = EntryFor(d.entries, "DOOR_TRACE");
    ASSERT_NE(trace, nullptr);
    for (const std::string& category : TraceCategoryNames())
      EXPECT_TRUE(std::regex_search(trace->text, std::regex("\\b" + category + "\\b"))) << category << " in\n"
                                                                                         << trace->text;
  }
}

// A DOOR_ name in the host's and the program's sources is a row's member,
// or the stem a member's name is made from ("DOOR_COM" + n): a setting read
// anywhere has a row, and so its check, --help and documents.
TEST(SettingsDocuments, SourcesNameNoSettingOutsideTheTable) {
  Names stems;
  for (const SettingRow& row : SettingRows()) {
    std::string stem = row.name.prefix;
    while (stem.ends_with('_')) stem.pop_back();
    stems.insert(stem);
  }
  namespace fs = std::filesystem;
  for (const char* folder : {"host", "log"}) {
    for (const auto& file : fs::recursive_directory_iterator(support::SourcePath(folder))) {
      if (!file.is_regular_file()) continue;
      for (const std::string& name : DoorNames(support::ReadFile(file.path().string()))) {
        char key = 0;
        EXPECT_TRUE(FindSetting(name, key) || stems.count(name)) << name << " in " << file.path();
      }
    }
  }
}

}  // namespace
}  // namespace host

// ".." in the board's directories: on DOS it stays at a drive's root, so a
// directory given relative to the door's working directory with more ".."
// than there are levels is on C:\, and the door's files never leave the
// host directory drive C maps to.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/output/display.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "kit/session/node_status.h"
#include "kit/session/string_table.h"
#include "tests/kit/session/kit_session.h"

namespace {

using sessiontest::KitSession;

// From C:\DOORS\MORVANTE, two levels down, one past the root: where a host
// path would climb to `outside`.
constexpr const char* kClimb = "..\\..\\..\\";

enum class Field { kTavrox, kDataDir, kLogDir, kSystemDir, kLanguageDirs };

const char* NameOf(Field f) {
  switch (f) {
    case Field::kTavrox: return "TAVROX";
    case Field::kDataDir: return "DataDir";
    case Field::kLogDir: return "LogDir";
    case Field::kSystemDir: return "SystemDir";
    case Field::kLanguageDirs: return "LanguageDirs";
  }
  return "?";
}

class DriveRootTest : public KitSession {
 protected:
  // Names outside the directory of drive C, the board's tree under it.
  std::vector<std::string> Outside() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(outside.path()))
      if (e.path() != bbs.root()) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(DriveRootTest, EveryDirectoryClimbingPastTheRootStaysOnTheDrive) {
  for (Field field : {Field::kTavrox, Field::kDataDir, Field::kLogDir, Field::kSystemDir, Field::kLanguageDirs}) {
    SCOPED_TRACE(NameOf(field));
    std::filesystem::remove_all(bbs.root());
    // The files are where C:\TAVROX\... leads; the one field names it by climbing.
    config = bbs.Config();
    UseRemoteNode();
    bbs.WriteStrings(0, 1, fixtures::StringTable({{1, "the table on drive C"}}));
    bbs.WriteDisplay("C:\\TAVROX\\LANG0\\HELLO.PCB", "the screen on drive C");
    std::filesystem::create_directories(bbs.HostPath("C:\\TAVROX\\LOGS"));
    const std::string climbed = std::string(kClimb) + "TAVROX";
    switch (field) {
      case Field::kTavrox: configure = [&](pc::MachineConfig& mc) { mc.env["TAVROX"] = climbed; }; break;
      case Field::kDataDir: config.DataDir = std::string_view(climbed + "\\DATA"); break;
      case Field::kLogDir: config.LogDir = std::string_view(climbed + "\\LOGS"); break;
      case Field::kSystemDir: config.SystemDir = std::string_view(climbed + "\\SYSTEM"); break;
      case Field::kLanguageDirs: SetLanguageDir(config, 0, climbed + "\\LANG0"); break;
    }
    if (Start().ended) {
      ADD_FAILURE() << "CONFIG.1 or TAVDOOR.1 not found on drive C";
      configure = nullptr;
      continue;
    }
    WriteNodeStatus(1, "climbing");
    LogLine("climbed");
    EXPECT_EQ(StringEntry(1), "the table on drive C");
    EXPECT_TRUE(DisplayFile(LanguageDir(NodeConfig, 0) + "\\HELLO"));
    EXPECT_EQ(line->Sent(), "the screen on drive C");
    EXPECT_EQ(bbs.ReadFile("C:\\TAVROX\\DATA\\NODE.1").size(), sizeof(NodeStatusRecord));
    EXPECT_NE(bbs.ReadFile("C:\\TAVROX\\LOGS\\LOG1.TXT").find("climbed"), std::string::npos);
    EXPECT_EQ(Outside(), std::vector<std::string>{});
    configure = nullptr;
    KitResetGlobals();
  }
}

}  // namespace

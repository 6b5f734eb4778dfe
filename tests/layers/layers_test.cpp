// The folders' include rules hold: every #include in pc/, host/, kit/ and
// log/ is one the "talks to" table of docs/ARCHITECTURE.md allows, kit/ and
// log/ take nothing from the system but the C++ standard library, and the
// kit folders form no circle but those the document names.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/layers/layers_support.h"

namespace layers {
namespace {

// A file that cannot be opened gives an empty string, which SetUp relies on to notice a missing
// document.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string r;
  for (const std::string& l : lines) r += "  " + l + "\n";
  return r;
}

// Reads the document and the whole tree anew for each test, so neither test depends on the other
// having run.
class Tree : public testing::Test {
 protected:
  void SetUp() override {
    doc_ = ReadFile(std::string(MORVANTE_SOURCE_DIR) + "/docs/ARCHITECTURE.md");
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
    // with an empty table.
    ASSERT_FALSE(doc_.empty()) << "docs/ARCHITECTURE.md is missing";
    table_ = ParseTable(doc_);
    sources_ = ReadTree(MORVANTE_SOURCE_DIR);
  }
  std::string doc_;
  Table table_;
  std::vector<Source> sources_;
};

TEST_F(Tree, EveryIncludeIsOneTheTableAllows) {
  // A table that failed to parse would leave every file without a row; a
  // tree that failed to read would check nothing.
  ASSERT_TRUE(table_.count("pc/") && table_.count("host/") && table_.count("log/") && table_.count("kit/util/"));
  // A floor, not the expected number of files: adding or removing a few sources needs no change
  // here while more than 50 remain.
  ASSERT_GT(sources_.size(), 50u);

  const Report report = Check(table_, sources_);
  // Printed when the test passes too, so the log of a run shows the present edges.
  std::cout << "include graph between folders (includes per edge):\n" << Graph(report.edges);
  EXPECT_TRUE(report.violations.empty()) << "includes the table does not allow:\n" << Joined(report.violations);
}

TEST_F(Tree, KitCirclesAreTheOnesTheDocumentNames) {
  std::set<std::string> documented;
  ASSERT_TRUE(ParseKitCircles(doc_, documented)) << "no line beginning \"Kit circles:\"";
  // The edges include those the table forbids, so a circle made by a wrong include is found here
  // as well.
  const std::set<std::string> found = KitCircles(Check(table_, sources_).edges);
  std::string list;
  for (const std::string& f : found) list += " " + f;
  // Equality works both ways: a new circle fails, and so does one the document still names after
  // the code has lost it.
  EXPECT_EQ(found, documented) << "folders on a circle now:" << (list.empty() ? " none" : list);
}

// A small table of the same form as the document's.
constexpr const char* kRules = R"(
| folder | what it owns | talks to |
|---|---|---|
| `pc/` | the PC | nothing above it |
| `host/` | Linux | `pc/`; Linux, `ncurses` |
| `kit/util/` | helpers | `pc/` |
| `kit/low/` | the bottom | `kit/util/`, `pc/` |
| `kit/high/` | above it | `kit/low/`, `kit/util/`, `pc/` (and the `DoorWrite` hook) |
| `log/` | the program | `kit/high/`, `pc/` |
| `log/main.cpp` | the entry point | `host/`, `log/` |
)";

TEST(LayerRules, FlagsEachKindOfWrongInclude) {
  const Table table = ParseTable(kRules);
  // Only folders count from the last cell; a name in backticks is no folder.
  ASSERT_EQ(table.size(), 7u);
  // `DoorWrite` stands in backticks in that cell but does not begin with a project root, so it is
  // left out, as `ncurses` is for host/.
  EXPECT_EQ(table.at("kit/high/"), (std::set<std::string>{"kit/low/", "kit/util/", "pc/"}));
  EXPECT_EQ(table.at("host/"), (std::set<std::string>{"pc/"}));
  // The row must exist with an empty set; at() would throw if pc/ had no row.
  EXPECT_TRUE(table.at("pc/").empty());
  // Each case is a tree of one file. Its path selects the row that applies, and its text holds the
  // includes to be judged against that row.
  const struct {
    const char* what;
    const char* path;
    const char* text;
    bool allowed;
  } cases[] = {
      {"an edge downward, as listed", "kit/high/a.cpp", "#include \"kit/low/b.h\"\n", true},
      {"an edge upward, not listed", "kit/low/b.cpp", "#include \"kit/high/a.h\"\n", false},
      {"within the folder", "kit/low/b.cpp", "#include \"kit/low/c.h\"\n", true},
      {"a folder only its neighbour may use", "kit/util/u.cpp", "#include \"kit/low/b.h\"\n", false},
      {"the kit reaching the host", "kit/util/u.cpp", "#include \"host/program.h\"\n", false},
      {"the host past a comment and blanks", "kit/low/b.cpp", "// x\n  #  include \"host/x.h\" // y\n", false},
      {"the host by a relative path", "kit/high/a.cpp", "#include \"../../host/program.h\"\n", false},
      {"a file beside it", "kit/high/a.cpp", "#include \"a_parts.h\"\n", true},
      {"a Linux header in the kit", "kit/util/u.cpp", "#include <unistd.h>\n", false},
      {"a Linux header in the program", "log/x.cpp", "#include <sys/stat.h>\n", false},
      {"a standard header in the kit", "kit/util/u.cpp", "#include <cstdint>\n#include <string_view>\n", true},
      {"a Linux header in the host", "host/h.cpp", "#include <termios.h>\n", true},
      {"the PC reaching the kit", "pc/dos.cpp", "#include \"kit/util/helpers.h\"\n", false},
      {"the host reaching the kit", "host/h.cpp", "#include \"kit/util/helpers.h\"\n", false},
      {"the entry point reaching the host", "log/main.cpp", "#include \"host/program.h\"\n", true},
      {"another program file reaching the host", "log/x.cpp", "#include \"host/program.h\"\n", false},
      {"a kit folder the table does not know", "kit/new/n.cpp", "#include <cstdint>\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the presence of a violation is compared, so a case should be wrong in one way alone.
    // The kit/new/ case includes a standard header for that reason: the missing row is then the
    // only thing to report.
    const Report r = Check(table, {{c.path, c.text}});
    EXPECT_EQ(r.violations.empty(), c.allowed) << Joined(r.violations);
  }
}

TEST(LayerRules, FindsCirclesOfAnyLength) {
  const Table table = ParseTable(kRules);
  // kit/c/ leads into the circle of a and b, but nothing leads back to it, so it must not be
  // named. None of these folders has a row in kRules; Check reports that and still counts their
  // edges, which are all this test uses.
  const std::vector<Source> pair = {{"kit/a/x.cpp", "#include \"kit/b/y.h\"\n"},
                                    {"kit/b/y.cpp", "#include \"kit/a/x.h\"\n"},
                                    {"kit/c/z.cpp", "#include \"kit/a/x.h\"\n"}};
  EXPECT_EQ(KitCircles(Check(table, pair).edges), (std::set<std::string>{"kit/a/", "kit/b/"}));

  // Here no two folders include each other; the way back to kit/a/ takes three steps, through b
  // and c.
  const std::vector<Source> ring = {{"kit/a/x.cpp", "#include \"kit/b/y.h\"\n"},
                                    {"kit/b/y.cpp", "#include \"kit/c/z.h\"\n"},
                                    {"kit/c/z.cpp", "#include \"kit/a/x.h\"\n"}};
  EXPECT_EQ(KitCircles(Check(table, ring).edges), (std::set<std::string>{"kit/a/", "kit/b/", "kit/c/"}));

  // The ring without its last edge: kit/c/ includes nothing, so no folder can reach itself.
  const std::vector<Source> chain = {{"kit/a/x.cpp", "#include \"kit/b/y.h\"\n"},
                                     {"kit/b/y.cpp", "#include \"kit/c/z.h\"\n"}};
  EXPECT_TRUE(KitCircles(Check(table, chain).edges).empty());
}

TEST(LayerRules, KitCirclesLine) {
  // Starts with an entry that must go, because a line that says "none" has to empty the set rather
  // than leave it alone.
  std::set<std::string> f{"stale"};
  EXPECT_TRUE(ParseKitCircles("x\nKit circles: none.\n", f));
  EXPECT_TRUE(f.empty());
  EXPECT_TRUE(ParseKitCircles("Kit circles: `kit/a/` and `kit/b/` (one call each way).\n", f));
  EXPECT_EQ(f, (std::set<std::string>{"kit/a/", "kit/b/"}));
  // The phrase stands in the middle of the line here, and only a line that begins with it counts.
  EXPECT_FALSE(ParseKitCircles("No such line. Kit circles: none\n", f));
}

}  // namespace
}  // namespace layers

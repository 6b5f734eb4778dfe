// The colour palette and the MORVANTE.INI slot rules.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "log/viewer.h"
#include "tests/log/viewer_support.h"

namespace viewer_test {
namespace {

using ::testing::StartsWith;

// The index is the slot number. Entry 0 is a filler so that slots 1 to 17 can be looked up
// directly, and kPaletteSlots must not exceed 17 or the loops below would read past the end.
const char* const kDefaults[18] = {"",     "@X16", "@X07", "@X01", "@X04", "@X04", "@X02", "@X06", "@X01",
                                   "@X05", "@X03", "@X07", "@X07", "@X16", "@X04", "@X01", "@X03", "@X02"};

// A case lists only the slots its file changes. The test checks the others against kDefaults, so a
// setting that lands in the wrong slot fails even where the case doesn't mention that slot.
struct IniCase {
  const char* what;
  std::string bytes;                       // the whole file
  std::vector<std::pair<int, std::string>> slots;  // slots that differ from the defaults
};

// Failures name the row, not its bytes.
void PrintTo(const IniCase& c, std::ostream* os) { *os << c.what; }

// Every line gets CR LF, the last one included. Cases about a missing line end or a Ctrl-Z
// therefore spell out their bytes by hand.
std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// Each line carries its own number, from "@X01" to "@X18", so a slot that took its neighbour's
// line is noticed. The zero in front keeps each text at four characters, the most a slot takes.
std::vector<std::string> Numbered(int n) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) lines.push_back("@X" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  return lines;
}

// Must build the same texts as Numbered. Calling it with 17 against a file of 18 lines states that
// "@X18" appears in no slot.
std::vector<std::pair<int, std::string>> NumberedSlots(int n) {
  std::vector<std::pair<int, std::string>> slots;
  for (int i = 1; i <= n; ++i) slots.emplace_back(i, "@X" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  return slots;
}

// Each file is aimed at one reading mistake. In the 300-character row (4 + 296), a reader that
// broke the line up would put "yyyy" in slot 2 instead of "@X2E". In the row with a blank before
// the semicolon, the line counts as a setting and is cut to " ;X1".
const IniCase kIniCases[] = {
    {"an empty file keeps every default", "", {}},
    {"lines give slots from 1 upwards", Lines({"@X1F", "@X2E"}), {{1, "@X1F"}, {2, "@X2E"}}},
    {"comment lines take no slot", Lines({";title", "@X1F", "; header", ";", "@X2E"}), {{1, "@X1F"}, {2, "@X2E"}}},
    {"a comment only when ';' is the first character", Lines({" ;X1F"}), {{1, " ;X1"}}},
    {"a line of more than four characters gives its first four", Lines({"@X1Fthe title colour"}), {{1, "@X1F"}}},
    {"a line of two characters gives those two", Lines({"@X"}), {{1, "@X"}}},
    {"empty lines take no slot", Lines({"", "@X1F", "", "", "@X2E"}), {{1, "@X1F"}, {2, "@X2E"}}},
    {"17 lines give all 17 slots", Lines(Numbered(17)), NumberedSlots(17)},
    {"an 18th setting line is never used", Lines(Numbered(18)), NumberedSlots(17)},
    {"a line of 300 characters is one line: its rest is not the next line",
     Lines({"@X1F" + std::string(296, 'y'), "@X2E"}), {{1, "@X1F"}, {2, "@X2E"}}},
    {"the last line may lack its line end", "@X1F\r\n@X2E", {{1, "@X1F"}, {2, "@X2E"}}},
    {"a Ctrl-Z ends the file", "@X1F\r\n\x1a@X2E\r\n", {{1, "@X1F"}}},
};

class PaletteTest : public ViewerTest, public ::testing::WithParamInterface<IniCase> {};

// The file is written before the kit starts, then ReadPaletteFile is run by itself, without the
// rest of the program.
TEST_P(PaletteTest, SlotsFromTheFile) {
  bbs.WriteFile(bbs.layout.doorDir + "\\MORVANTE.INI", GetParam().bytes);
  StartKit();
  ASSERT_EQ(RunPiece(ReadPaletteFile), -1);
  // All slots are compared, not just those in the case. The default is the expected text unless
  // the case has a pair for this slot.
  for (int k = 1; k <= kPaletteSlots; ++k) {
    SCOPED_TRACE(k);
    std::string expected = kDefaults[k];
    for (const auto& [slot, text] : GetParam().slots)
      if (slot == k) expected = text;
    EXPECT_EQ(std::string(Palette[k].View()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Ini, PaletteTest, ::testing::ValuesIn(kIniCases));

TEST_F(PaletteTest, DefaultsAreSetAtEveryStart) {
  StartKit();
  // Any value other than the default "@X02" will do: it makes sure that SetDefaultPalette really
  // writes the slot and does not merely find it right.
  Palette[6] = "@X7F";
  SetDefaultPalette();
  for (int k = 1; k <= kPaletteSlots; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(std::string(Palette[k].View()), kDefaults[k]);
  }
}

// The program reads the file from the working directory and uses its slots.
TEST_F(PaletteTest, ProgramUsesTheSlotsOfTheFile) {
  caller.TerminalType = "ANS";
  // The comment and the empty line take no slot, so these are slots 1 to 5, with "@X09" as slot 5.
  // The first hex digit is the background, with 8 as the blink bit, and the second is the
  // foreground, bold from 8 up. So 1F becomes 1;37;44 and 8C becomes 1;31;40;5.
  bbs.WriteIni({"; title, header", "@X1F", "@X0E", "@X00", "@X8C", "", "@X09"});
  calls = {fixtures::Call("Bob", "Oslo", "08:00:00", "2400", 4)};
  keys = "\r";
  ASSERT_EQ(RunDoor(), 0);
  std::vector<std::string> lines = SentLines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_THAT(lines[0], StartsWith("\x1b[2J\x1b[1;37;44mMorvante"));
  EXPECT_THAT(lines[2], StartsWith("\x1b[1;33;40mBaud"));
  EXPECT_THAT(lines[3], StartsWith("\x1b[0;30;40m---"));
  // Slot 4, the speed, blinks and is bold; slot 5 takes the line after the
  // empty one.
  EXPECT_THAT(lines[4], StartsWith("\x1b[1;31;40;5m24.0 \x1b[1;34;40m4 "));
}

TEST_F(PaletteTest, NoFileKeepsTheDefaultsSilently) {
  StartKit();
  // Checks the precondition: a settings file left in the door directory would make the comparison
  // below meaningless.
  EXPECT_FALSE(bbs.Exists(bbs.layout.doorDir + "\\MORVANTE.INI"));
  calls = {};
  keys = "\r";
  ASSERT_EQ(RunDoor(), 0);
  for (int k = 1; k <= kPaletteSlots; ++k) EXPECT_EQ(std::string(Palette[k].View()), kDefaults[k]);
}

}  // namespace
}  // namespace viewer_test

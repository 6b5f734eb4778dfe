/*
 * Calls the two prompts and the erase routine directly and checks what the caller receives, what
 * is left on the local screen and which keys are used up. The prompt texts come from the string
 * table, where entry 71 belongs to the pause and 72 to the question after a full page. Tests that
 * change a text do so before Start. Keys are queued before the call, since a prompt waits for its
 * answer.
 */
#include <gtest/gtest.h>
#include <ostream>

#include <string>

#include "kit/input/keys.h"
#include "kit/output/prompts.h"
#include "kit/records/records.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "tests/kit/input/door_fixture.h"

namespace {

using doortest::DoorFixture;

// What erasing a prompt sends: 78 columns left, 78 blanks over the text, and 78 left again to
// return to where the prompt began.
const std::string kErase = "\x1b[78D" + std::string(78, ' ') + "\x1b[78D";

class PromptTest : public DoorFixture {
 protected:
  void SetUp() override {
    Remote();
    strings[71] = "Press [Enter] to continue";
    strings[72] = "More (Y/n/ns)?";
  }
};

TEST_F(PromptTest, PressEnterShowsTheBoardsTextAndWipesItOff) {
  Start(12, 0, 0);
  pc::crt::GotoXY(1, 5);
  line->Type('x');
  // A blank is added after the board's text, and it is wiped off together with it.
  PressEnterPause();
  EXPECT_EQ(line->Sent(), "Press [Enter] to continue " + kErase) << "the answer is not echoed";
  // Row counts from two rows above GotoXY's first row, so the prompt written at row 5 is read back
  // as row 7.
  EXPECT_EQ(Row(7), "") << "the prompt is gone from the local screen: " << Row(7);
  EXPECT_EQ(pc::crt::WhereX(), 1);
  EXPECT_EQ(pc::crt::WhereY(), 5);
}

TEST_F(PromptTest, PressEnterTakesAnyKeyFromEitherSide) {
  Start(12, 0, 0);
  pc::PressKey('q');
  PressEnterPause();
  // The local key was used up by the prompt and does not wait for the next reader.
  EXPECT_FALSE(pc::crt::KeyPressed());
  line->ClearSent();
  line->Type(27);  // an ESC swallows the byte after it and still answers
  line->Type('[');
  line->Type('B');
  PressEnterPause();
  EXPECT_EQ(line->Sent(), "Press [Enter] to continue " + kErase);
}

// A pause in the prompt's own text is not shown inside the prompt: the text
// goes out once, one key answers it, and nothing else waits.
struct PauseInPromptRow {
  const char* name;
  const char* text;
};
// Its row in test names and failures.
void PrintTo(const PauseInPromptRow& r, std::ostream* os) { *os << r.name; }

class PauseInPromptTest : public PromptTest, public ::testing::WithParamInterface<PauseInPromptRow> {};

TEST_P(PauseInPromptTest, IsNotShownAgain) {
  strings[71] = GetParam().text;
  Start(12, 0, 0);
  pc::crt::GotoXY(1, 5);
  // Two keys are queued on purpose: a second prompt would take the "b", and the read at the end
  // would not find it.
  line->Type("ab");
  PressEnterPause();
  // The two blanks are those that stood on either side of the pause; the pause itself leaves
  // nothing behind.
  EXPECT_EQ(line->Sent(), "Hi  there " + kErase);
  EXPECT_EQ(Row(7), "") << "the prompt is wiped off the local screen";
  EXPECT_EQ(pc::crt::WhereX(), 1);
  EXPECT_EQ(pc::crt::WhereY(), 5) << "no second prompt moved the cursor on";
  EXPECT_EQ(DoorReadKey(), 'b') << "one key answered the prompt";
}

// The row's own name becomes the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pauses, PauseInPromptTest,
                         ::testing::Values(PauseInPromptRow{"PauseMacro", "Hi @PAUSE@ there"},
                                           PauseInPromptRow{"ControlA", "Hi \x01 there"},
                                           PauseInPromptRow{"TwoPauses", "Hi @pause@\x01@PAUSE@ there"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PromptTest, AnEmptyEntryStillGivesTheBlank) {
  // With the entry gone the text is empty, but the added blank and the erasure are sent all the
  // same.
  strings.erase(71);
  Start(12, 0, 0);
  line->Type('\r');
  PressEnterPause();
  EXPECT_EQ(line->Sent(), " " + kErase);
}

TEST_F(PromptTest, PromptTextsGoThroughTheOutputPath) {
  strings[72] = "@X0EMore?";
  Start(12, 0, 0);
  line->Type("\r");
  MorePrompt();
  EXPECT_EQ(line->Sent().find("@X0E"), std::string::npos) << "the colour code is expanded: " << line->Sent();
  EXPECT_NE(line->Sent().find("More? "), std::string::npos);
}

// One answer as typed and its expected effect: pauseOff for no more page pauses, stop for ending
// the current display. In the rows below at most one of them is set.
struct AnswerRow {
  const char* typed;
  bool pauseOff;
  bool stop;
};
// Its row in test names and failures.
void PrintTo(const AnswerRow& r, std::ostream* os) { *os << "typed \"" << r.typed << "\""; }

class MoreAnswerTest : public PromptTest, public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(MoreAnswerTest, ActsOnTheAnswer) {
  const AnswerRow& r = GetParam();
  Start(12, 0, 0);
  // Set to 1 first, so that an answer which switches the pause off can be told from one that
  // leaves it alone.
  SessionState->PagePause = 1;
  line->Type(r.typed);
  MorePrompt();
  EXPECT_EQ(SessionState->PagePause, r.pauseOff ? 0 : 1);
  EXPECT_EQ(SessionState->StopDisplay, r.stop ? 1 : 0);
  std::string typed = r.typed;
  // The field takes two characters, so "nsx" echoes as "ns" and acts like it. Each row ends in
  // Enter, so the search finds it: at 1 for "N", at 0 for the bare Enter, which echoes nothing.
  std::string echo = typed.substr(0, std::min<std::size_t>(2, typed.find('\r')));
  EXPECT_EQ(line->Sent(), "More (Y/n/ns)? " + echo + kErase);
}

// "NO" has no effect, so the whole entry is compared and not just its first letter. The names use
// the index because the typed text holds characters a test name may not have.
INSTANTIATE_TEST_SUITE_P(Answers, MoreAnswerTest,
                         ::testing::Values(AnswerRow{"NS\r", true, false}, AnswerRow{"ns\r", true, false},
                                           AnswerRow{"Ns\r", true, false}, AnswerRow{"nsx\r", true, false},
                                           AnswerRow{"N\r", false, true}, AnswerRow{"n\r", false, true},
                                           AnswerRow{"NO\r", false, false}, AnswerRow{"Y\r", false, false},
                                           AnswerRow{"X\r", false, false}, AnswerRow{"\r", false, false}),
                         [](const auto& info) { return "Answer" + std::to_string(info.index); });

// The terminal stops at the left edge: from column 20 the first move lands in
// column 1, the blanks cover 78 columns, and the cursor ends in column 1.
TEST_F(PromptTest, EraseBackFromColumn20) {
  Start(12, 0, 0);
  pc::crt::GotoXY(1, 4);
  // One mark more than the 78 columns to be blanked, so that erasing a column too many would show.
  pc::crt::Write(std::string(79, '#'));
  pc::crt::GotoXY(20, 4);
  EraseBack(78);
  EXPECT_EQ(line->Sent(), kErase);
  EXPECT_EQ(pc::crt::WhereX(), 1);
  EXPECT_EQ(pc::crt::WhereY(), 4);
  EXPECT_EQ(Row(6), std::string(78, ' ') + "#") << "78 columns blanked, the 79th kept";
}

TEST_F(PromptTest, EraseBackOfOtherWidths) {
  Start(12, 0, 0);
  // A width of 0 still sends both moves, with no blanks between them.
  for (uint8_t n : {uint8_t{0}, uint8_t{1}, uint8_t{5}}) {
    SCOPED_TRACE(n);
    line->ClearSent();
    EraseBack(n);
    std::string left = "\x1b[" + std::to_string(n) + "D";
    EXPECT_EQ(line->Sent(), left + std::string(n, ' ') + left);
  }
}

}  // namespace

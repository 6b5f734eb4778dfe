// Text and number helpers: pure functions of their arguments.
#include <gtest/gtest.h>
#include <ostream>

#include <string>

#include "kit/util/helpers.h"

namespace {

std::string S(const Str& s) { return std::string(s.View()); }

TEST(UpCaseStr, OnlyAsciiLettersChange) {
  // 0x84 (a-umlaut) and 0xA4 (n-tilde) stay: only a..z are letters here.
  Str in("abc xyz AZ 09 @[`{\x84\xA4");
  EXPECT_EQ(S(UpCaseStr(in)), "ABC XYZ AZ 09 @[`{\x84\xA4");
}

struct PadCase {
  const char* what;
  const char* text;
  int n;
  const char* right;  // PadRight
  const char* left;   // PadLeft
};
// Its row in test names and failures.
void PrintTo(const PadCase& r, std::ostream* os) { *os << r.what; }

class Padding : public testing::TestWithParam<PadCase> {};

TEST_P(Padding, RightAndLeft) {
  const PadCase& c = GetParam();
  EXPECT_EQ(S(PadRight(Str(c.text), c.n)), c.right);
  EXPECT_EQ(S(PadLeft(Str(c.text), c.n)), c.left);
}

INSTANTIATE_TEST_SUITE_P(Helpers, Padding,
                         testing::Values(
                             // shorter text: blanks on the side away from the text
                             PadCase{"short", "abc", 5, "abc  ", "  abc"},
                             // longer text: PadRight keeps the head, PadLeft the tail
                             PadCase{"long", "abcdefg", 5, "abcde", "cdefg"},
                             PadCase{"digits", "1234", 3, "123", "234"},
                             PadCase{"exact", "abcde", 5, "abcde", "abcde"},
                             PadCase{"empty", "", 3, "   ", "   "},
                             // a node number of two digits shows one (last-callers node column)
                             PadCase{"one", "12", 1, "1", "2"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Padding, Widest) {
  EXPECT_EQ(S(PadRight(Str("x"), 127)), "x" + std::string(126, ' '));
  EXPECT_EQ(S(PadLeft(Str("x"), 127)), std::string(126, ' ') + "x");
}

TEST(FitText, CutsAlwaysPadsOnlyWhenAsked) {
  struct Row {
    const char* text;
    int width;
    bool pad;
    const char* want;
  } rows[] = {
      {"abcdef", 4, true, "abcd"}, {"abcdef", 4, false, "abcd"}, {"ab", 4, true, "ab  "},
      {"ab", 4, false, "ab"},      {"abcd", 4, true, "abcd"},    {"", 0, true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.text) + " to " + std::to_string(r.width) + (r.pad ? " padded" : ""));
    EXPECT_EQ(S(FitText(Str(r.text), r.width, r.pad)), r.want);
  }
}

struct WordCase {
  const char* text;
  int n;
  const char* want;
};
// Its row in test names and failures.
void PrintTo(const WordCase& r, std::ostream* os) { *os << "word " << r.n << " of \"" << r.text << "\""; }

class WordAtTest : public testing::TestWithParam<WordCase> {};

TEST_P(WordAtTest, Word) {
  const WordCase& c = GetParam();
  EXPECT_EQ(S(WordAt(Str(c.text), static_cast<uint8_t>(c.n))), c.want);
}

INSTANTIATE_TEST_SUITE_P(Helpers, WordAtTest,
                         testing::Values(WordCase{"  ONE  TWO THREE", 1, "ONE"}, WordCase{"  ONE  TWO THREE", 2, "TWO"},
                                         WordCase{"  ONE  TWO THREE", 3, "THREE"}, WordCase{"  ONE  TWO THREE", 4, ""},
                                         // n 0 counts like 1
                                         WordCase{"  ONE  TWO THREE", 0, "ONE"},
                                         WordCase{"", 0, ""}, WordCase{"", 1, ""}, WordCase{"", 5, ""},
                                         // trailing blanks are no word
                                         WordCase{"ONE   ", 2, ""},
                                         // only blanks, tabs are not
                                         WordCase{"A\tB C", 1, "A\tB"},
                                         // a text of blanks gives its last blank for n 0 or 1, nothing after
                                         WordCase{"   ", 1, " "}, WordCase{"   ", 0, " "}, WordCase{"   ", 2, ""},
                                         WordCase{"CONF_FILEPATH 3", 2, "3"}));

TEST(StripTrailingBackslash, OneAtMost) {
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {{"C:\\BBS\\", "C:\\BBS"}, {"C:\\", "C:"}, {"C:\\BBS", "C:\\BBS"}, {"C:\\BBS\\\\", "C:\\BBS\\"}, {"", ""},
              {"\\", ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(S(StripTrailingBackslash(Str(r.in))), r.want);
  }
}

TEST(StripColourCodes, Cases) {
  struct Row {
    const char* what;
    std::string in;
    std::string want;
  } rows[] = {
      {"two codes in a row at the start", "@X0F@x1Ehello", "hello"},
      {"a code inside a word joins its halves", "hel@X07lo", "hello"},
      {"lower-case x counts", "@x07a", "a"},
      {"@ followed by anything else stays", "a@Yb@@c", "a@Yb@@c"},
      // "@X" and whatever is left: four characters are skipped even past the end
      {"a code cut at the end leaves nothing", "end@X0", "end"},
      {"a lone @X at the end", "end@X", "end"},
      {"@@X07: the first @ is text, the second starts the code", "@@X07z", "@z"},
      {"100 plain characters give the first 79", std::string(100, 'p'), std::string(79, 'p')},
      // the cut counts kept characters, not characters read
      {"codes do not count towards 79", "@X01" + std::string(80, 'q'), std::string(79, 'q')},
      {"empty", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(S(StripColourCodes(Str(r.in))), r.want);
  }
}

TEST(IntToStr, SignAndRange) {
  EXPECT_EQ(S(IntToStr(0)), "0");
  EXPECT_EQ(S(IntToStr(-5)), "-5");
  EXPECT_EQ(S(IntToStr(2147483647)), "2147483647");
  EXPECT_EQ(S(IntToStr(-2147483647 - 1)), "-2147483648");
}

TEST(NumberWidths, NeverCut) {
  struct Row {
    const char* what;
    Str got;
    const char* want;
  } rows[] = {
      {"TwoDigits one digit", TwoDigits(7), "07"},
      {"TwoDigits two digits", TwoDigits(12), "12"},
      {"TwoDigits three digits stay whole", TwoDigits(123), "123"},
      {"TwoDigits -5 is two characters already", TwoDigits(-5), "-5"},
      {"TwoDigits 0", TwoDigits(0), "00"},
      {"IntToStrWidth pads", IntToStrWidth(42, 5), "   42"},
      {"IntToStrWidth width 0 is the bare digits", IntToStrWidth(7, 0), "7"},
      {"IntToStrWidth wider number is whole", IntToStrWidth(123456, 3), "123456"},
      {"IntToStrWidth negative", IntToStrWidth(-42, 4), " -42"},
      {"RealToStrWidth rounds down below a half", RealToStrWidth(1.49, 3), "  1"},
      // halves go away from zero, not to the even neighbour
      {"RealToStrWidth 0.5", RealToStrWidth(0.5, 0), "1"},
      {"RealToStrWidth 1.5", RealToStrWidth(1.5, 0), "2"},
      {"RealToStrWidth 2.5", RealToStrWidth(2.5, 0), "3"},
      {"RealToStrWidth -2.5", RealToStrWidth(-2.5, 4), "  -3"},
      {"RealToStrWidth -0.4 has no minus sign", RealToStrWidth(-0.4, 2), " 0"},
      {"RealToStrWidth wider number is whole", RealToStrWidth(123456.0, 2), "123456"},
      {"RealToStrWidth seconds to hours", RealToStrWidth(5400.0 / 3600.0, 3), "  2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(S(r.got), r.want);
  }
}

struct StrToIntCase {
  const char* text;
  int16_t want;
};
// Its row in test names and failures.
void PrintTo(const StrToIntCase& r, std::ostream* os) { *os << "\"" << r.text << "\""; }

class StrToIntTest : public testing::TestWithParam<StrToIntCase> {};

TEST_P(StrToIntTest, Value) { EXPECT_EQ(StrToInt(Str(GetParam().text)), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Helpers, StrToIntTest,
    testing::Values(StrToIntCase{" 42", 42}, StrToIntCase{"42 ", 0},  // leading blanks yes, trailing no
                    StrToIntCase{"$1F", 31}, StrToIntCase{"$1f", 31}, StrToIntCase{"-$10", -16}, StrToIntCase{"-5", -5}, StrToIntCase{"+7", 7},
                    StrToIntCase{"70000", 4464},       // low 16 bits
                    StrToIntCase{"-70000", -4464},
                    StrToIntCase{"65535", -1}, StrToIntCase{"32768", -32768},
                    StrToIntCase{"2147483647", -1},    // still 32-bit: low word FFFF
                    StrToIntCase{"2147483648", 0},     // beyond 32 bits
                    StrToIntCase{"-2147483647", 1},    // 80000001h: the lowest bound is inside
                    StrToIntCase{"-2147483649", 0},
                    StrToIntCase{"99999999999999999999", 0},
                    StrToIntCase{"$FFFFFFFF", -1}, StrToIntCase{"$100000000", 0}, StrToIntCase{"$12345", 0x2345},
                    StrToIntCase{"abc", 0}, StrToIntCase{"", 0}, StrToIntCase{"   ", 0}, StrToIntCase{"-", 0},
                    StrToIntCase{"$", 0}, StrToIntCase{"$G", 0}, StrToIntCase{"1.5", 0}, StrToIntCase{"007", 7},
                    StrToIntCase{"1 2", 0}, StrToIntCase{"--1", 0}, StrToIntCase{"\t5", 0}));

// Capacity is behaviour: results are cut at 255, never longer.
TEST(Capacity, ResultsStopAt255) {
  Str full(std::string(255, 'a'));
  EXPECT_EQ(PadRight(full, 127).Length(), 127u);
  EXPECT_EQ(IntToStrWidth(1, 300).Length(), 255u);
  EXPECT_EQ(UpCaseStr(full).Length(), 255u);
}

}  // namespace

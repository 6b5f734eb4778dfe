#include "host/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cp437.h"

namespace {

using namespace std::string_literals;
using Clock = host::LineCharset::Clock;

// One encoder sees all the writes, so a sequence begun in one is still open in the next.
std::string Encode(const std::vector<std::string>& writes) {
  host::Utf8Encoder e;
  std::string out;
  for (const std::string& w : writes) e.Encode(reinterpret_cast<const uint8_t*>(w.data()), w.size(), out);
  return out;
}

// The decoder is passed in, so a test can look at or drop an unfinished character between two
// reads.
std::string Decode(host::Utf8Decoder& d, const std::string& read) {
  std::vector<uint8_t> out;
  d.Decode(reinterpret_cast<const uint8_t*>(read.data()), read.size(), out);
  return std::string(out.begin(), out.end());
}

std::string Decode(const std::vector<std::string>& reads) {
  host::Utf8Decoder d;
  std::string out;
  for (const std::string& r : reads) out += Decode(d, r);
  return out;
}

struct EncodeRow {
  const char* what;
  std::vector<std::string> writes;
  std::string expected;
};

// The same byte can come out in two ways: 01h between "\x1B[1" and its "m" goes out as it is, and
// the 01h after the "m" becomes ☺. A literal is split where the next character, such as 7, would
// be read into the hex escape, and the s suffix keeps the zero byte.
TEST(Utf8Encoder, GlyphsBecomeCharactersAndTerminalControlsStay) {
  const EncodeRow rows[] = {
      {"box drawing and blocks", {"\xC9\xCD\xBB\xB0\xB1\xB2\xDB\xDC"}, "╔═╗░▒▓█▄"},
      {"accented letters", {"\x82\x81\xAB"}, "éü½"},
      {"the glyphs of the control range and of DEL", {"\x01\x02\x03\x0B\x0E\x1A\x1C\x7F"}, "☺☻♥♂♫→∟⌂"},
      {"byte 0 is a blank cell, as on the local screen", {"a\0b"s}, "a b"},
      {"CR LF BS BEL TAB FF act and go as they are", {"\r\n\b\x07\t\x0C"}, "\r\n\b\x07\t\x0C"},
      {"a colour sequence split over three writes", {"\x1B[", "1;3", "1m\xB3"}, "\x1B[1;31m│"},
      {"a write that ends on ESC", {"\xC4\x1B", "[2J\xC4"}, "─\x1B[2J─"},
      {"a control inside a sequence is acted on there, not drawn", {"\x1B[1", "\x01", "m\x01"}, "\x1B[1\x01m☺"},
      {"CAN ends a sequence; what follows is text", {"\x1B[3\x18\x01"}, "\x1B[3\x18☺"},
      {"a high byte cannot continue a sequence: it is a glyph", {"\x1B[1\xC4m"}, "\x1B[1─m"},
      {"ESC then a high byte", {"\x1B", "\xDB"}, "\x1B█"},
      {"a two-byte sequence, then a glyph", {"\x1B" "7\x01"}, "\x1B" "7☺"},
      {"a sequence with an intermediate byte", {"\x1B(", "B\x02"}, "\x1B(B☻"},
      {"ESC ESC: the second opens the sequence", {"\x1B\x1B[0m\x10"}, "\x1B\x1B[0m►"},
  };
  for (const EncodeRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Encode(row.writes), row.expected);
  }
}

struct DecodeRow {
  const char* what;
  std::vector<std::string> reads;
  std::string expected;
};

TEST(Utf8Decoder, CharactersBecomeCodePage437BytesAndBadFormsOneQuestionMark) {
  const DecodeRow rows[] = {
      {"typed accents and a half", {"\xC3\xA9\xC3\xBC\xC2\xBD"}, "\x82\x81\xAB"},
      {"a box line and a block", {"\xE2\x94\x80\xE2\x96\x88"}, "\xC4\xDB"},
      {"a two-byte character split across reads", {"\xC3", "\xA9"}, "\x82"},
      {"a three-byte character split in three", {"\xE2", "\x94", "\x80"}, "\xC4"},
      {"the no-break space", {"\xC2\xA0"}, "\xFF"},
      {"the euro sign has no byte", {"\xE2\x82\xAC"}, "?"},
      {"an emoji has none either", {"\xF0\x9F\x98\x80" "a"}, "?a"},
      {"ASCII, controls and ESC sequences pass", {"a\r\x1B[A\x03\x7F\x00"s}, "a\r\x1B[A\x03\x7F\x00"s},
      {"a smiley is not Ctrl-A", {"\xE2\x98\xBA"}, "?"},
      {"a note is not Enter, an arrow not ESC", {"\xE2\x99\xAA\xE2\x86\x90"}, "??"},
      {"overlong NUL", {"\xC0\x80"}, "?"},
      {"overlong slash in three bytes", {"\xE0\x80\xAF"}, "?"},
      {"overlong in four bytes", {"\xF0\x80\x80\xAF"}, "?"},
      {"a surrogate", {"\xED\xA0\x80"}, "?"},
      {"past U+10FFFF", {"\xF4\x90\x80\x80"}, "?"},
      {"a lead byte past the range", {"\xF5\x80\x80\x80"}, "?"},
      {"an old five-byte form", {"\xF8\x88\x80\x80\x80"}, "?"},
      {"an old six-byte form", {"\xFC\x84\x80\x80\x80\x80"}, "?"},
      {"a lone continuation byte", {"x\x80y"}, "x?y"},
      {"each stray continuation byte", {"\x80\xBF"}, "??"},
      {"FE and FF", {"\xFE\xFF"}, "??"},
      {"cut short by ASCII, which stays", {"\xC3" "A"}, "?A"},
      {"cut short by a control, which stays", {"\xE2\x94", "\r"}, "?\r"},
      {"cut short by another character, which stays", {"\xC3", "\xC3\xA9"}, "?\x82"},
  };
  for (const DecodeRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Decode(row.reads), row.expected);
  }
}

// E2 94 are the first two of the three bytes of ─. Without Drop, the 80h that comes next would
// complete it.
TEST(Utf8Decoder, ACharacterCutByTheHangUpIsDropped) {
  host::Utf8Decoder d;
  EXPECT_EQ(Decode(d, "a\xE2\x94"), "a");
  EXPECT_TRUE(d.Partial());
  d.Drop();
  EXPECT_FALSE(d.Partial());
  EXPECT_EQ(Decode(d, "\x80"), "?") << "the rest of it is a stray byte now, not a box line";
}

TEST(Utf8RoundTrip, EveryByteAboveTheControlsComesBackAsSent) {
  // b is an int because a byte could never reach the bound 100h. The range starts at 20h, as the
  // bytes below either act as controls or become glyphs that decode to "?".
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;  // DEL's glyph typed back is no DEL key
    SCOPED_TRACE(b);
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Decode({Encode({one})}), one);
  }
}

// --- ,auto ---

struct Probe {
  host::LineCharset line{host::LineCharset::Mode::kAuto};
  Clock::time_point t0 = Clock::now();
  std::string toCaller;
  std::vector<uint8_t> toDoor;

  void Step(int ms, host::LineCharset::ClientWord w = {}) {
    // The time in by is how long the client may still name its character set. A test that leaves
    // it unset gets one second after t0.
    if (w.by == Clock::time_point{}) w.by = t0 + std::chrono::seconds(1);
    line.Step(t0 + std::chrono::milliseconds(ms), w, toCaller, toDoor);
  }
  void Type(const std::string& bytes) {
    line.In(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), toDoor);
  }
  std::string Door() const { return std::string(toDoor.begin(), toDoor.end()); }
};

TEST(AutoCharset, WhatTheClientSaysDecidesWithoutAProbe) {
  for (auto said : {host::CharsetSaid::kUtf8, host::CharsetSaid::kCp437}) {
    Probe p;
    p.Type("\xC3\xA9");
    EXPECT_TRUE(p.line.Holding());
    EXPECT_EQ(p.Door(), "") << "held until the decision";
    p.Step(10, {said, false, {}});
    EXPECT_FALSE(p.line.Holding());
    EXPECT_EQ(p.toCaller, "") << "no probe";
    EXPECT_EQ(p.line.Utf8(), said == host::CharsetSaid::kUtf8);
    // The held C3 A9 is converted only now: one é, 82h, for UTF-8, or the same two bytes for code
    // page 437.
    EXPECT_EQ(p.Door(), said == host::CharsetSaid::kUtf8 ? "\x82" : "\xC3\xA9");
  }
}

TEST(AutoCharset, WhatComesBeforeTheDecisionIsHeldUpToItsBoundAndNoMore) {
  Probe p;
  // This leaves room for one more byte: the b of "bcd" still fits, while c, d and the run of e's
  // are lost.
  p.Type(std::string(host::LineCharset::kMaxHeld - 1, 'a'));
  p.Type("bcd");
  p.Type(std::string(100000, 'e'));
  p.Step(10, {host::CharsetSaid::kCp437, false, {}});
  EXPECT_EQ(p.toDoor.size(), host::LineCharset::kMaxHeld);
  EXPECT_EQ(p.Door().substr(p.toDoor.size() - 2), "ab") << "the first bytes are kept, the rest dropped";
}

TEST(AutoCharset, TheProbeWaitsForTheClientUntilItsLastWord) {
  Probe p;
  p.Step(10, {host::CharsetSaid::kNothing, false, {}});
  EXPECT_EQ(p.toCaller, "") << "the client may still say it";
  // 1000 ms is exactly the deadline that Probe::Step fills in, so the probe goes out here.
  p.Step(1000, {host::CharsetSaid::kNothing, false, {}});
  EXPECT_EQ(p.toCaller, host::LineCharset::kProbe);
  EXPECT_TRUE(p.line.Holding());
}

struct ProbeRow {
  const char* what;
  std::vector<std::string> answers;  // the caller's reads after the probe
  bool utf8;
  std::string erase;
  std::string door;  // what the door gets of those reads
};

// The two reports give the cursor's place before and after the probe's character. From 5;1 to 5;2
// is one column, so the terminal decoded it; from 5;7 to 5;9 it drew two glyphs. The probe is then
// wiped: go to the first place, write one or two blanks, go back.
TEST(AutoCharset, TheCursorMovesOneColumnForUtf8) {
  const ProbeRow rows[] = {
      {"one column: UTF-8", {"\x1B[5;1R\x1B[5;2R"}, true, "\x1B[5;1H \x1B[5;1H", ""},
      {"two columns: code page 437", {"\x1B[5;7R\x1B[5;9R"}, false, "\x1B[5;7H  \x1B[5;7H", ""},
      {"answers split anywhere", {"\x1B", "[12;4", "0R\x1B[1", "2;41", "R"}, true, "\x1B[12;40H \x1B[12;40H", ""},
      {"a wrap to the next row is no answer for UTF-8", {"\x1B[5;80R\x1B[6;1R"}, false,
       "\x1B[5;80H  \x1B[5;80H", ""},
      {"a key typed during the probe reaches the door, decoded", {"\xC3\xA9\x1B[5;1R" "a\x1B[5;2R"}, true,
       "\x1B[5;1H \x1B[5;1H", "\x82" "a"},
      {"something like a report that is not one", {"\x1B[5;R\x1B[A\x1B[5;1R\x1B[5;3R"}, false,
       "\x1B[5;1H  \x1B[5;1H", "\x1B[5;R\x1B[A"},
      {"a number too long for a report", {"\x1B[12345;1R\x1B[1;1R\x1B[1;2R"}, true, "\x1B[1;1H \x1B[1;1H",
       "\x1B[12345;1R"},
  };
  for (const ProbeRow& row : rows) {
    SCOPED_TRACE(row.what);
    Probe p;
    // With true as the second value the probe goes out at once, without waiting for the client's
    // deadline.
    p.Step(0, {host::CharsetSaid::kNothing, true, {}});
    ASSERT_EQ(p.toCaller, host::LineCharset::kProbe);
    p.toCaller.clear();
    for (const std::string& a : row.answers) {
      p.Type(a);
      // 20 ms is well inside the probe's wait, so the answers decide and not the time-out. The
      // erase text can only come from Step, as Type passes no toCaller.
      p.Step(20);
    }
    EXPECT_FALSE(p.line.Holding());
    EXPECT_EQ(p.line.Utf8(), row.utf8);
    EXPECT_EQ(p.toCaller, row.erase);
    EXPECT_EQ(p.Door(), row.door);
  }
}

TEST(AutoCharset, NoAnswerInHalfASecondIsCodePage437AndLateAnswersAreTakenOut) {
  Probe p;
  p.Step(0, {host::CharsetSaid::kNothing, true, {}});
  p.toCaller.clear();
  p.Step(499);
  EXPECT_TRUE(p.line.Holding());
  EXPECT_EQ(p.line.WakeAt(), p.t0 + host::LineCharset::kProbeWait);
  p.Step(500);
  EXPECT_FALSE(p.line.Holding());
  EXPECT_FALSE(p.line.Utf8());
  // With no report the cursor's place is unknown, so the erase backs up two columns, blanks them
  // and backs up again.
  EXPECT_EQ(p.toCaller, "\b\b  \b\b") << "drawn as two glyphs, if at all";
  // The slow terminal's answers, and a key of the caller's between them.
  p.Type("\x1B[3;1Rx\x1B[3");
  // The first report is gone and the x let through, while the unfinished "\x1B[3" is held back, as
  // it may be the start of the second.
  EXPECT_EQ(p.Door(), "x");
  p.Type(";2R");
  EXPECT_EQ(p.Door(), "x") << "both answers taken out";
  p.Type("\x1B[5;1R");
  EXPECT_EQ(p.Door(), "x\x1B[5;1R") << "a third one is the caller's";
}

TEST(AutoCharset, AnEscKeyHeldAsAPossibleLateAnswerIsLetThroughWhenTheWaitEnds) {
  Probe p;
  p.Step(0, {host::CharsetSaid::kNothing, true, {}});
  p.Step(600);
  ASSERT_FALSE(p.line.Holding());
  p.Type("\x1B");
  EXPECT_EQ(p.Door(), "");
  ASSERT_NE(p.line.WakeAt(), Clock::time_point::max());
  // Called directly because WakeAt gives a time point and the helper takes milliseconds. A lone
  // ESC may open a late report, so only the passing of time shows it to be a key.
  p.line.Step(p.line.WakeAt(), {}, p.toCaller, p.toDoor);
  EXPECT_EQ(p.Door(), "\x1B");
}

// Each text goes to all three readers, since a word counts differently by where it was sent:
// "IBM437" says something only as a character set's name. A locale without a character set part,
// such as "en_US", says nothing.
TEST(AutoCharset, TelnetWordsForTheCharacterSet) {
  using host::CharsetSaid;
  struct Row {
    const char* text;
    CharsetSaid type, locale, name;
  };
  const Row rows[] = {
      {"UTF-8", CharsetSaid::kUtf8, CharsetSaid::kNothing, CharsetSaid::kUtf8},
      {"utf8", CharsetSaid::kUtf8, CharsetSaid::kNothing, CharsetSaid::kUtf8},
      {"IBM437", CharsetSaid::kNothing, CharsetSaid::kNothing, CharsetSaid::kCp437},
      {"ansi-bbs", CharsetSaid::kCp437, CharsetSaid::kNothing, CharsetSaid::kNothing},
      {"SYNCTERM", CharsetSaid::kCp437, CharsetSaid::kNothing, CharsetSaid::kNothing},
      {"XTERM-256COLOR", CharsetSaid::kNothing, CharsetSaid::kNothing, CharsetSaid::kNothing},
      {"xterm-utf8", CharsetSaid::kUtf8, CharsetSaid::kNothing, CharsetSaid::kNothing},
      {"en_US.UTF-8", CharsetSaid::kUtf8, CharsetSaid::kUtf8, CharsetSaid::kNothing},
      {"de_DE.utf8@euro", CharsetSaid::kUtf8, CharsetSaid::kUtf8, CharsetSaid::kNothing},
      {"de_DE.ISO-8859-1", CharsetSaid::kNothing, CharsetSaid::kCp437, CharsetSaid::kNothing},
      {"C", CharsetSaid::kNothing, CharsetSaid::kNothing, CharsetSaid::kNothing},
      {"en_US", CharsetSaid::kNothing, CharsetSaid::kNothing, CharsetSaid::kNothing},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(host::CharsetOfTerminalType(r.text), r.type);
    EXPECT_EQ(host::CharsetOfLocale(r.text), r.locale);
    EXPECT_EQ(host::CharsetOfName(r.text), r.name);
  }
}

// Had the three bytes been kept, the decision made in Step would have released them to the door.
TEST(AutoCharset, AHangUpDropsWhatWasHeld) {
  Probe p;
  p.Type("abc");
  p.line.HangUp();
  p.Step(10, {host::CharsetSaid::kUtf8, false, {}});
  EXPECT_EQ(p.Door(), "");
}

}  // namespace

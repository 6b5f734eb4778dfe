/*
 * Checks that the bytes a terminal sends become PC key codes, a character and a scan code. The
 * table-driven test passes each row's reads to one decoder, so state must survive between Feed
 * calls, and calls Flush where a row stands for the Esc timeout. The last two tests check the
 * host's own sequence table against the decoder and the scan codes of the letters.
 */
#include <gtest/gtest.h>
#include <ostream>

#include <map>
#include <string>
#include <vector>

#include "host/terminal_keys.h"

namespace host {
// Declared in namespace host so that argument-dependent lookup finds it when gtest prints a PcKey.
// The casts make both fields print as numbers, for example 0;59 for F1.
std::ostream& operator<<(std::ostream& os, const PcKey& k) {
  return os << static_cast<int>(k.ch) << ";" << static_cast<int>(k.scan);
}
}  // namespace host

namespace {

using host::PcKey;

// A key without a character: ch is 0 and only the scan code tells which key it is.
PcKey X(uint8_t scan) { return {0, scan}; }

struct KeyCase {
  const char* what;
  // Splitting a sequence over several strings tests that the decoder resumes where the previous
  // read stopped.
  std::vector<std::string> reads;  // one Feed each
  bool timeout;                    // no byte follows within the Esc time
  // The complete expected output in order. An empty list means that the decoder is still holding
  // the bytes back.
  std::vector<PcKey> keys;
};
// Its row in test names and failures.
void PrintTo(const KeyCase& r, std::ostream* os) { *os << r.what; }

// The modifier in a CSI sequence is 1 plus Shift 1, Alt 2 and Ctrl 4, so 6 is Ctrl-Shift and 8 is
// all three. F1 to F10 count up from 59 plain, 84 with Shift, 94 with Ctrl and 104 with Alt, so
// CSI 17;8~ (F6 with all three) is 104 + 5 = 109. Literals such as "\x1b" "1" are split because a
// hex escape takes every hex digit that follows it.
const KeyCase kCases[] = {
    // Function keys in the forms xterm, tmux, VTE and the Linux console send.
    {"SS3 P..S are F1-F4", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, false, {X(59), X(60), X(61), X(62)}},
    {"CSI 11~..14~ are F1-F4", {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~"}, false, {X(59), X(60), X(61), X(62)}},
    {"CSI 15~, 17~..21~ are F5-F10",
     {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"},
     false,
     {X(63), X(64), X(65), X(66), X(67), X(68)}},
    {"Linux console CSI [A..E are F1-F5", {"\x1b[[A\x1b[[E"}, false, {X(59), X(63)}},
    {"CSI 1;2P is Shift-F1", {"\x1b[1;2P"}, false, {X(84)}},
    {"CSI 15;2~ is Shift-F5", {"\x1b[15;2~"}, false, {X(88)}},
    {"CSI 21;2~ is Shift-F10", {"\x1b[21;2~"}, false, {X(93)}},
    {"CSI 1;5P is Ctrl-F1", {"\x1b[1;5P"}, false, {X(94)}},
    {"CSI 21;5~ is Ctrl-F10", {"\x1b[21;5~"}, false, {X(103)}},
    {"CSI 1;3S is Alt-F4", {"\x1b[1;3S"}, false, {X(107)}},
    {"CSI 21;3~ is Alt-F10", {"\x1b[21;3~"}, false, {X(113)}},
    {"Ctrl-Shift gives the Ctrl code", {"\x1b[1;6P"}, false, {X(94)}},
    {"Ctrl-Alt gives the Alt code", {"\x1b[1;7P\x1b[17;8~"}, false, {X(104), X(109)}},
    {"old xterm SS3 2 P is Shift-F1", {"\x1bO2P"}, false, {X(84)}},
    {"ESC before F1 is Alt-F1", {"\x1b\x1bOP"}, false, {X(104)}},
    // Alt with a letter or digit.
    {"ESC h is Alt-H", {"\x1bh"}, false, {X(35)}},
    {"ESC H (shifted) is Alt-H too", {"\x1bH"}, false, {X(35)}},
    {"ESC q, ESC m", {"\x1bq\x1bm"}, false, {X(16), X(50)}},
    {"ESC 1 is Alt-1, ESC 9 Alt-9, ESC 0 Alt-0", {"\x1b" "1\x1b" "9\x1b" "0"}, false, {X(120), X(128), X(129)}},
    {"ESC - and ESC =", {"\x1b-\x1b="}, false, {X(130), X(131)}},
    // Cursor and editing keys; modifiers are dropped.
    {"CSI 5~ and 6~ are PgUp and PgDn", {"\x1b[5~\x1b[6~"}, false, {X(73), X(81)}},
    {"CSI A..D are the arrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, false, {X(72), X(80), X(77), X(75)}},
    {"SS3 A..D are the arrows in application mode", {"\x1bOA\x1bOB\x1bOC\x1bOD"}, false, {X(72), X(80), X(77), X(75)}},
    {"Home and End in their CSI, SS3 and tilde forms",
     {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~"},
     false,
     {X(71), X(79), X(71), X(79), X(71), X(79), X(71), X(79)}},
    {"Ins and Del", {"\x1b[2~\x1b[3~"}, false, {X(82), X(83)}},
    {"Ctrl-Up and Ctrl-Del give the plain keys", {"\x1b[1;5A\x1b[3;5~"}, false, {X(72), X(83)}},
    // Single bytes.
    {"CR is Enter", {"\r"}, false, {{13, 28}}},
    {"LF is Ctrl-Enter", {"\n"}, false, {{10, 28}}},
    {"DEL and BS are Backspace", {"\x7f\b"}, false, {{8, 14}, {8, 14}}},
    {"Tab and space", {"\t "}, false, {{9, 15}, {32, 57}}},
    {"letters with their scan codes", {"aZ"}, false, {{'a', 30}, {'Z', 44}}},
    {"digits with their scan codes", {"10"}, false, {{'1', 2}, {'0', 11}}},
    {"punctuation has no scan code here", {"!"}, false, {{'!', 0}}},
    {"Ctrl-A", {"\x01"}, false, {{1, 30}}},
    {"NUL is Ctrl-@, 0;3", {std::string(1, '\0')}, false, {X(3)}},
    {"UTF-8 e acute is its code page 437 byte", {"\xC3\xA9"}, false, {{0x82, 0}}},
    {"a UTF-8 box rule is byte C4h", {"\xE2\x94\x80"}, false, {{0xC4, 0}}},
    {"a character code page 437 lacks is dropped", {"\xE2\x82\xAC" "a"}, false, {{'a', 30}}},
    {"a stray continuation byte is dropped", {"\x80" "a"}, false, {{'a', 30}}},
    // The lone Esc and what a timeout settles.
    {"a lone ESC waits", {"\x1b"}, false, {}},
    {"a lone ESC is Esc once nothing follows", {"\x1b"}, true, {{27, 1}}},
    {"ESC O alone is Alt-O after the timeout", {"\x1bO"}, true, {X(24)}},
    {"ESC O waits, it may become F1", {"\x1bO"}, false, {}},
    {"ESC [ alone is Esc and [", {"\x1b["}, true, {{27, 1}, {'[', 0}}},
    {"ESC ESC is two Escs", {"\x1b\x1b"}, true, {{27, 1}, {27, 1}}},
    {"ESC before a control byte is Esc, then the byte", {"\x1b\x01"}, false, {{27, 1}, {1, 30}}},
    {"an unfinished CSI at the timeout is Esc and its bytes",
     {"\x1b[1;5"},
     true,
     {{27, 1}, {'[', 0}, {'1', 2}, {';', 0}, {'5', 6}}},
    // State kept across reads.
    {"F1 split after ESC", {"\x1b", "OP"}, false, {X(59)}},
    {"Ctrl-F10 split in three", {"\x1b[2", "1;5", "~"}, false, {X(103)}},
    {"Shift-F1 split before its final", {"\x1b[1;2", "P"}, false, {X(84)}},
    {"Alt-H split", {"\x1b", "h"}, false, {X(35)}},
    {"UTF-8 split", {"\xC3", "\xA9"}, false, {{0x82, 0}}},
    {"two keys in one read", {"\x1bOP\x1b[21~"}, false, {X(59), X(68)}},
    {"a key and a letter in one read", {"\x1bOPa"}, false, {X(59), {'a', 30}}},
    {"an unknown CSI sequence is swallowed", {"\x1b[200~x\x1b[201~"}, false, {{'x', 0x2D}}},
};

class Decoder : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Decoder, TerminalBytesToPcKeys) {
  const KeyCase& c = GetParam();
  host::TerminalKeyDecoder d;
  std::vector<PcKey> keys;
  // One decoder and one key list serve all reads of the row; a new decoder for each read would
  // break the split sequences.
  for (const std::string& read : c.reads) d.Feed(read, keys);
  // Flush plays the part of the elapsed Esc time, so no real waiting is needed. Rows without it
  // check what is decided from the bytes alone.
  if (c.timeout) d.Flush(keys);
  EXPECT_EQ(keys, c.keys);
  if (c.timeout) {
    // After the timeout nothing may stay pending, or a later byte would be joined to an old Esc.
    EXPECT_FALSE(d.Waiting());
  }
}

// Test names may hold only letters, digits and underscores, so the row's index is used instead of
// its description. Inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Rows, Decoder, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "r" + std::to_string(info.index); });

TEST(KeyTable, EveryRowDecodesToItsKeyAndNoBytesHaveTwoKeys) {
  std::map<std::string, PcKey> seen;
  for (const auto& row : host::KeySequences()) {
    // Drops the first byte, the ESC, from the trace. An empty row would make substr throw.
    SCOPED_TRACE(row.bytes.substr(1));
    // emplace keeps an earlier entry, so for repeated bytes the iterator points at the first key
    // seen. A repeated row passes as long as its key is the same.
    auto [it, fresh] = seen.emplace(row.bytes, row.key);
    EXPECT_TRUE(fresh || it->second == row.key) << "two keys for the same bytes";
    host::TerminalKeyDecoder d;
    std::vector<PcKey> keys;
    d.Feed(row.bytes, keys);
    d.Flush(keys);  // ESC O is complete only once nothing follows
    // Stops here on a wrong count, since keys[0] below needs an element.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], row.key);
  }
}

TEST(KeyTable, LetterScanCodesOfThePcKeyboard) {
  // The letters follow the keyboard's rows, where codes run on without a gap; they jump from 25 to
  // 30 and from 38 to 44 between rows.
  const char* order = "QWERTYUIOPASDFGHJKLZXCVBNM";
  const int scans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                       33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
  for (int i = 0; i < 26; ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(host::LetterScan(static_cast<uint8_t>(order[i])), scans[i]);
    // Lower case must give the same code: the scan code names the key, not the character.
    EXPECT_EQ(host::LetterScan(static_cast<uint8_t>(order[i] - 'A' + 'a')), scans[i]);
  }
  // LetterScan answers 0 for a digit, although the decoder reports scan code 2 for the 1 key.
  EXPECT_EQ(host::LetterScan('1'), 0);
}

}  // namespace

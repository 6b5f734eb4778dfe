// ",utf8" and ",auto" on real line ends: the door's code page 437 goes to
// the far end as UTF-8 and the far end's UTF-8 reaches the door as code page
// 437; ",auto" asks the telnet client or probes the terminal first.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/charset.h"
#include "host/line_factory.h"
#include "kit/comm/uart.h"
#include "pc/clock.h"
#include "tests/host/line/line_support.h"

namespace linetest {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// IAC and the negotiation bytes, and the options ",auto" asks about.
const std::string kIac = "\xFF", kSb = "\xFF\xFA", kSe = "\xFF\xF0";
const std::string kWill = "\xFF\xFB", kWont = "\xFF\xFC", kDo = "\xFF\xFD", kDont = "\xFF\xFE";
// The s suffix keeps the NUL: from a plain literal the string would end before it and be empty.
const std::string kBinary = "\x00"s, kEcho = "\x01", kTtype = "\x18", kEnviron = "\x27", kCharset = "\x2A";
// The order matters, since tests wait for these nine bytes as one run before the far end answers.
const std::string kAutoAsks = kDo + kTtype + kDo + kEnviron + kWill + kCharset;

// The door's screen bytes and what a UTF-8 terminal must get for them.
const std::string kDoorText = "\xC9\xCD\xBB\x1B[1;31m\x01\xB0\xDB\r\n";
// Byte 01h becomes a glyph, while ESC, CR and LF stay control bytes, so the colour sequence passes
// unchanged.
const std::string kUtf8Text = "╔═╗\x1B[1;31m☺░█\r\n";

void Send(const std::string& bytes) {
  // Bytes go through the UART one by one, as a door sends them, and the machine then gets one idle
  // call.
  for (char c : bytes) UartSendByte(static_cast<uint8_t>(c));
  pc::PcIdle();
}

// Takes what has already arrived and does not wait; the bytes are gone from the ring afterwards.
std::string ReadRing() {
  std::string got;
  while (UartCharReady()) got += static_cast<char>(UartReadChar());
  return got;
}

// What the door reads, once `n` bytes are there.
std::string DoorReads(std::size_t n) {
  std::string got;
  // Each poll empties the ring into the result, so slow input adds up. The result can be longer
  // than n, or shorter if the time runs out.
  IdleUntil(5000, [&] {
    got += ReadRing();
    return got.size() >= n;
  });
  return got;
}

// Reads the far end until `tail` has come.
std::string ReadThrough(int fd, const std::string& tail) {
  return ReadUntil(fd, 5000, [&](const std::string& s) { return s.find(tail) != std::string::npos; });
}

struct Utf8Case {
  const char* name;
  const char* options;
  // Telnet sends DO BINARY here; a raw line negotiates nothing, so its string is empty.
  std::string agree;  // the far end's first bytes
};
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name << " (" << c.options << ")"; }

class Utf8Line : public LineRig, public ::testing::WithParamInterface<Utf8Case> {};

TEST_P(Utf8Line, TheDoorsGlyphsGoAsUtf8AndTypedCharactersComeAsCodePage437) {
  Open(GetParam().options);
  SendAll(peer, GetParam().agree);
  Send(kDoorText);
  // Telnet offers share the stream with the door's text and are taken out before the comparison.
  EXPECT_EQ(WithoutOffers(ReadThrough(peer, "\r\n")), kUtf8Text);
  // é ü ½ and the euro sign, one split between two reads.
  SendAll(peer, "\xC3\xA9\xC3");
  // Gives the line time to read the lone C3h, so that it must hold the half character until BCh
  // follows.
  std::this_thread::sleep_for(20ms);
  SendAll(peer, "\xBC\xC2\xBD\xE2\x82\xAC");
  // Nine bytes make four characters. The euro sign is not in code page 437 and arrives as a
  // question mark.
  EXPECT_EQ(DoorReads(4), "\x82\x81\xAB?");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Utf8Line,
                         ::testing::Values(Utf8Case{"Telnet", ",utf8", kDo + kBinary},
                                           Utf8Case{"Raw", ",raw,utf8", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineOptions, CharsetOptionsThatCannotBeUsed) {
  struct Row {
    std::string value, mentions;
  };
  // Each row pairs a bad value with a part of its message. Option names are case-sensitive, and
  // stdio does not know "raw".
  const Row rows[] = {
      {"stdio,raw", "unknown option \"raw\""},
      {"stdio,UTF8", "unknown option \"UTF8\""},
      {"fd:0,utf8,auto", "exclude each other"},
      {"tty:/dev/null,utf8", "not a serial device"},
      {"tty:,auto", "device path"},
      {"tcp:127.0.0.1:0,utf9", "unknown option \"utf9\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    std::string error;
    EXPECT_EQ(host::OpenLineEnd(row.value, error), nullptr);
    EXPECT_NE(error.find(row.mentions), std::string::npos) << error;
  }
}

class TtyUtf8 : public LineRig {};

TEST_F(TtyUtf8, ASerialDeviceTakesTheOptionToo) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // Only the name is needed; OpenLineEnd opens the device again by that name, while the master
  // stays open as the far end.
  close(slave);
  std::string error;
  auto l = host::OpenLineEnd(std::string("tty:") + name + ",utf8", error);
  ASSERT_TRUE(l) << error;
  // Set by hand because this test does not go through Open, which the other fixtures use.
  peer = master;
  Boot(l);
  Send("\xC4\xC4");
  EXPECT_EQ(ReadThrough(peer, "──"), "──");
  SendAll(peer, "\xC3\xBC");
  EXPECT_EQ(DoorReads(1), "\x81");
}

// Standard input and output as a UTF-8 caller, in a child of its own.
void StdioUtf8Child() {
  int in[2], out[2];
  // Each step has its own exit code, so a failure tells how far the child came.
  if (pipe(in) != 0 || pipe(out) != 0) _exit(2);
  // The line end sees the pipes as its standard input and output, while the child keeps the other
  // ends, in[1] to type and out[0] to read.
  dup2(in[0], 0);
  dup2(out[1], 1);
  std::string error;
  auto l = host::OpenLineEnd("stdio,utf8", error);
  if (!l) _exit(3);
  WithMachine(l, [&] {
    if (write(in[1], "\xC2\xBD", 2) != 2) _exit(4);
    if (DoorReads(1) != "\xAB") _exit(5);
    Send("\xDB");
    if (ReadThrough(out[0], "█") != "█") _exit(6);
  });
  // _exit leaves at once, without running the exit handlers or flushing the streams copied from
  // the test process.
  _exit(0);
}

TEST(StdioUtf8, TheCallerOnStandardInputAndOutput) {
  // EXPECT_EXIT runs the call in a child process, so the replaced descriptors do not touch the
  // test runner's own.
  EXPECT_EXIT(StdioUtf8Child(), testing::ExitedWithCode(0), "");
}

// --- ,auto ---

class AutoLine : public LineRig {
 protected:
  // The door's screen is written before the far end has said anything: it
  // must wait for the decision.
  void OpenAndWrite(const std::string& options) {
    Open(options);
    Send(kDoorText);
  }
};

TEST_F(AutoLine, TheClientAsksForTheOffersAndTheDoorWaits) {
  OpenAndWrite(",auto");
  // The condition never holds, so this reads for the full 300 ms and would also catch door text
  // that came after the questions.
  const std::string first = ReadUntil(peer, 300, [](const std::string&) { return false; });
  EXPECT_EQ(WithoutOffers(first), kAutoAsks) << "asked, and nothing of the door's yet";
}

// One telnet client: what it answers, and whether the door's screen must then arrive as UTF-8.
struct ClientCase {
  const char* name;
  std::string answers;  // to the offers
  std::string reply;    // once the door has asked (after `asked`), if anything
  // The exact subnegotiation to wait for before replying; empty if the first answers already
  // decide.
  std::string asked;
  bool utf8;
};
void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name << (c.utf8 ? ": UTF-8" : ": code page 437"); }

class AutoTelnet : public LineRig, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(AutoTelnet, WhatTheClientSaysChoosesWithoutAProbe) {
  const ClientCase& c = GetParam();
  Open(",auto");
  Send(kDoorText);
  // The client answers only after all three questions have arrived.
  ReadThrough(peer, kAutoAsks);
  SendAll(peer, kDo + kBinary + kDo + kEcho + c.answers);
  std::string got;
  // A client that agrees to an option must first be asked for its value; replying sooner would not
  // test that exchange.
  if (!c.asked.empty()) {
    got = ReadThrough(peer, c.asked);
    SendAll(peer, c.reply);
  }
  const std::string want = c.utf8 ? kUtf8Text : kDoorText;
  // Appended rather than assigned, so the check for a probe covers everything read since the
  // client's answers.
  got += ReadThrough(peer, want);
  EXPECT_NE(got.find(want), std::string::npos) << "the door's screen, translated or not";
  EXPECT_EQ(got.find("\x1B[6n"), std::string::npos) << "no probe";
}

// Leaves CHARSET as the only question still open.
const std::string kRefuseTypeAndEnviron = kWont + kTtype + kWont + kEnviron;

// In CHARSET, 01 requests a list and 02 accepts a name. In the environment reply, 00 starts a
// variable and 01 its value, so LcAllBeforeLang sends LANG as UTF-8 and LC_ALL as ISO-8859-1, and
// LC_ALL wins: code page 437. The s suffix is needed wherever a literal holds a NUL.
INSTANTIATE_TEST_SUITE_P(
    Clients, AutoTelnet,
    ::testing::Values(
        ClientCase{"CharsetAcceptsUtf8", kRefuseTypeAndEnviron + kDo + kCharset,
                   kSb + kCharset + "\x02UTF-8" + kSe, kSb + kCharset + "\x01;IBM437;UTF-8" + kSe, true},
        ClientCase{"CharsetAcceptsIbm437", kRefuseTypeAndEnviron + kDo + kCharset,
                   kSb + kCharset + "\x02IBM437" + kSe, kSb + kCharset + "\x01;IBM437;UTF-8" + kSe, false},
        ClientCase{"ClientsOwnCharsetRequest", kRefuseTypeAndEnviron + kDont + kCharset + kWill + kCharset +
                   kSb + kCharset + "\x01;ISO-8859-1;UTF-8" + kSe, "", "", true},
        ClientCase{"LangFromTheEnvironment", kWont + kTtype + kDont + kCharset + kWill + kEnviron,
                   kSb + kEnviron + "\x00\x00LANG\x01" "en_GB.UTF-8"s + kSe,
                   kSb + kEnviron + "\x01\x00LC_ALL\x00LC_CTYPE\x00LANG\x03" "CHARSET"s + kSe, true},
        ClientCase{"LcAllBeforeLang", kWont + kTtype + kDont + kCharset + kWill + kEnviron,
                   kSb + kEnviron + "\x00\x00LANG\x01" "en_GB.UTF-8\x00LC_ALL\x01" "de_DE.ISO-8859-1"s + kSe,
                   kSb + kEnviron + "\x01"s, false},
        ClientCase{"AnsiBbsTerminalType", kWont + kEnviron + kDont + kCharset + kWill + kTtype,
                   kSb + kTtype + "\x00" "ANSI-BBS"s + kSe, kSb + kTtype + "\x01"s + kSe, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoLine, AClientThatSaysNothingIsProbedAndTheProbeIsErased) {
  OpenAndWrite(",auto");
  ReadThrough(peer, kAutoAsks);
  // Accepts binary and echo but refuses all three questions, which leaves the probe as the only
  // way to decide.
  SendAll(peer, kDo + kBinary + kDo + kEcho + kWont + kTtype + kWont + kEnviron + kDont + kCharset);
  ReadThrough(peer, host::LineCharset::kProbe);
  // The two cursor reports are one column apart, so the probe's character took a single column, as
  // on a UTF-8 terminal.
  SendAll(peer, "\x1B[24;1R\x1B[24;2R");
  const std::string rest = ReadThrough(peer, kUtf8Text);
  // The cursor returns to the reported start, a blank covers the character, and the cursor returns
  // again, so the door's text starts where it would have without the probe.
  EXPECT_EQ(rest, "\x1B[24;1H \x1B[24;1H" + kUtf8Text) << "the probe's character blanked, then the door's screen";
  EXPECT_EQ(ReadRing(), "") << "the answers are not the door's input";
  SendAll(peer, "\xC3\xA9");
  EXPECT_EQ(DoorReads(1), "\x82");
}

TEST_F(AutoLine, WhatTheDoorWroteBeforeItHangsUpStillGoesOut) {
  OpenAndWrite(",auto");
  ReadThrough(peer, kAutoAsks);
  UartHangUp();  // before the client has said anything, binary mode included
  // The condition never holds, so everything the line still sends after the hang-up is collected.
  const std::string got = ReadUntil(peer, 5000, [](const std::string&) { return false; });
  std::string sent = kDoorText;
  // Telnet outside binary mode sends a bare CR as CR NUL, so the expected text has a NUL between
  // CR and LF.
  sent.insert(sent.find('\r') + 1, 1, '\0');  // CR NUL: not in binary mode
  EXPECT_NE(got.find(sent), std::string::npos) << "as code page 437, the door's own bytes";
}

TEST_F(AutoLine, AFarEndThatNeverAnswersGetsCodePage437AfterHalfASecond) {
  OpenAndWrite(",raw,auto");
  // The erasure steps back two columns, writes two blanks and steps back again, all before the
  // held text is released.
  EXPECT_EQ(ReadThrough(peer, kDoorText), host::LineCharset::kProbe + "\b\b  \b\b"s + kDoorText);
  // This byte alone is not valid UTF-8, so its unchanged arrival shows that input is not
  // translated either.
  SendAll(peer, "\x82");
  EXPECT_EQ(DoorReads(1), "\x82") << "code page 437 in: bytes as they are";
}

}  // namespace
}  // namespace linetest

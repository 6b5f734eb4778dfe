// The watch protocol's messages, and the door's reading of what a watcher
// sends: a hello, then keys; anything else ends the watcher.
#include <gtest/gtest.h>

#include <optional>

#include "host/terminal_keys.h"
#include "host/watch_protocol.h"

namespace {

using host::PcKey;
namespace watch = host::watch;

// Builds a hello by hand from its two payload bytes, version then flags. The explicit length 2
// keeps a zero flags byte, which a plain C string would drop. Hello(2) gives a hello that differs
// from the accepted one in its version alone.
std::string Hello(uint8_t version = watch::kVersion, uint8_t flags = 0) {
  const char p[2] = {static_cast<char>(version), static_cast<char>(flags)};
  return watch::Message(watch::kHello, std::string_view(p, 2));
}

TEST(WatchProtocol, FrameComesBackAsSent) {
  host::ScreenImage image;
  image.state.rows = 50;
  image.state.cursorCol = 79;
  image.state.cursorRow = 49;
  image.state.cursorShape = 0x2607;
  image.state.refreshOn = false;
  image.state.blinkMode = false;
  image.state.mode = 7;
  image.cells.resize(50 * 80 * 2);
  // The cast wraps at 256 and 7 shares no factor with 256, so a value comes back only after 256
  // bytes. Cells copied to the wrong offset then compare unequal: one row down, 160 bytes, shifts
  // the values by 1120 mod 256 = 96.
  for (std::size_t i = 0; i < image.cells.size(); ++i) image.cells[i] = static_cast<uint8_t>(i * 7);
  const std::string m = watch::FrameMessage(image);
  ASSERT_EQ(m.size(), watch::kHeaderBytes + watch::kFrameHead + 8000);
  EXPECT_EQ(m[0], 'F');
  EXPECT_EQ(static_cast<uint8_t>(m[1]) | static_cast<uint8_t>(m[2]) << 8, watch::kFrameHead + 8000)
      << "the length is little-endian";
  host::ScreenImage back;
  ASSERT_TRUE(watch::DecodeFrame(std::string_view(m).substr(3), back));
  EXPECT_TRUE(host::SameScreen(back, image));
  EXPECT_EQ(back.state.mode, 7);
}

TEST(WatchProtocol, FramesOfNoScreenAreRefused) {
  const auto frame = [](int rows, std::size_t cellBytes) {
    std::string p(watch::kFrameHead + cellBytes, '\0');
    p[0] = static_cast<char>(rows);
    return p;
  };
  const struct {
    const char* what;
    std::string payload;
  } rows[] = {
      {"shorter than its head", std::string(6, '\x01')},
      {"no rows", frame(0, 0)},
      {"more rows than an adapter has", frame(61, 61 * 160)},
      {"cells short of the rows", frame(25, 25 * 160 - 1)},
      {"cells past the rows", frame(25, 25 * 160 + 2)},
  };
  for (const auto& r : rows) {
    host::ScreenImage image;
    EXPECT_FALSE(watch::DecodeFrame(r.payload, image)) << r.what;
  }
  host::ScreenImage image;
  // 61 rows were refused with a matching 9760 cell bytes; 60 rows with 9600 pass, so that refusal
  // was for the row count and not for the size.
  EXPECT_TRUE(watch::DecodeFrame(frame(60, 60 * 160), image)) << "60 rows is the most";
}

TEST(WatchProtocol, EveryKeyTheTerminalDecoderGivesIsAPcKey) {
  // A watcher sends what the decoder makes of its terminal's keys: the door
  // must take every one of them.
  std::vector<PcKey> keys;
  host::TerminalKeyDecoder decoder;
  for (const host::KeySequence& s : host::KeySequences()) {
    decoder.Feed(s.bytes, keys);
    // Without the flush a lone ESC could be held back as the start of a longer sequence and be
    // read together with the next bytes.
    decoder.Flush(keys);
  }
  for (int b = 0; b < 128; ++b) {
    decoder.Feed(std::string(1, static_cast<char>(b)), keys);
    decoder.Flush(keys);
  }
  decoder.Feed("\u00e4\u2591\u00a0", keys);  // glyphs of the upper half
  // The loop below would pass on an empty list, so the number of decoded keys is checked first.
  ASSERT_GT(keys.size(), 200u);
  for (const PcKey& k : keys) EXPECT_TRUE(watch::IsPcKey(k)) << int(k.ch) << "/" << int(k.scan);
  EXPECT_FALSE(watch::IsPcKey({0, 0}));
  EXPECT_FALSE(watch::IsPcKey({0, 141}));
  EXPECT_FALSE(watch::IsPcKey({'a', 255}));
}

TEST(WatchProtocol, LengthPastTheBoundIsBadBeforeItsPayloadComes) {
  // The bound is 2 payload bytes and the header says 3. No payload follows, so a reader that
  // waited for it before checking would not report kBad here.
  watch::MessageReader reader(2);
  reader.Feed(std::string("K\x03\x00", 3));
  uint8_t type;
  std::string payload;
  EXPECT_EQ(reader.Take(type, payload), watch::MessageReader::Next::kBad);
}

struct PeerCase {
  const char* name;
  std::string bytes;
  bool ok;
  std::vector<PcKey> keys;  // taken before the fault, if any
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class PeerInputTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerInputTest, TakesKeysUntilTheFirstFault) {
  const PeerCase& c = GetParam();
  // Whole, and one byte at a time: the reads' boundaries change nothing.
  for (bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "a byte at a time" : "whole");
    watch::PeerInput in;
    std::vector<PcKey> keys;
    bool ok = true;
    if (bytewise) {
      // Feed stands left of &&, so it still runs for the bytes after a fault; the other way round
      // they would be skipped and a key taken too late would go unseen.
      for (char b : c.bytes) ok = in.Feed(std::string_view(&b, 1), keys) && ok;
    } else {
      ok = in.Feed(c.bytes, keys);
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(keys, c.keys);
    if (!ok) {
      EXPECT_FALSE(in.Feed(watch::KeyMessage({'x', 45}), keys)) << "a dropped peer stays dropped";
    }
  }
}

const PcKey kF1{0, host::scan::kF1}, kAltH{0, 35}, kA{'a', 30};

// The key lists tell what was taken before a fault. KeyThePcHasNot keeps kA, since the bad code
// 200 comes after it, while KeyBeforeHello keeps nothing, although its key is a good one.
// HalfAMessageWaits ends after the type and the first length byte, which is no fault: the rest may
// still come. MessageTooLong announces 0xFFFF bytes and fails on the header.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerInputTest,
    ::testing::Values(
        PeerCase{"HelloThenKeys", Hello() + watch::KeyMessage(kF1) + watch::KeyMessage(kA) + watch::KeyMessage(kAltH),
                 true, {kF1, kA, kAltH}},
        PeerCase{"HalfAMessageWaits", Hello() + watch::KeyMessage(kA) + "K\x02", true, {kA}},
        PeerCase{"ReadOnlyHelloAlone", Hello(watch::kVersion, watch::kReadOnly), true, {}},
        PeerCase{"KeyFromAReadOnlyWatcher", Hello(watch::kVersion, watch::kReadOnly) + watch::KeyMessage(kA), false, {}},
        PeerCase{"KeyBeforeHello", watch::KeyMessage(kA) + Hello(), false, {}},
        PeerCase{"Garbage", "GET / HTTP/1.0\r\n\r\n", false, {}},
        PeerCase{"OtherVersion", Hello(2), false, {}},
        PeerCase{"HelloTwice", Hello() + Hello(), false, {}},
        PeerCase{"UnknownType", Hello() + watch::Message('Z', "ab"), false, {}},
        PeerCase{"KeyTooShort", Hello() + watch::Message(watch::kKey, "a"), false, {}},
        PeerCase{"MessageTooLong", Hello() + watch::KeyMessage(kA) + std::string("K\xFF\xFF", 3), false, {kA}},
        PeerCase{"KeyThePcHasNot", Hello() + watch::KeyMessage(kA) + watch::KeyMessage({0, 200}), false, {kA}},
        PeerCase{"NoKeyAtAll", Hello() + watch::KeyMessage({0, 0}), false, {}}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

}  // namespace

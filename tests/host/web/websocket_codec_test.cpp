/*
 * Drives the WebSocket codec in memory, with frames built by the same AppendFrame helper and a few
 * headers written out by hand. Bytes from the wire go in through FromWire, which appends payload
 * for the door to one string and the codec's own answers to another. A table lists the expected
 * outcome of each exchange, and every outcome must stay the same however the input is cut. The
 * other direction is checked byte by byte for its headers, and once a close has been sent nothing
 * more may be written.
 */
#include "host/websocket_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::WebSocketCodec;
namespace ws = host::ws;

const uint8_t kMask[4] = {0x37, 0xFA, 0x21, 0x3D};

// What a browser sends: masked.
std::string C(uint8_t opcode, const std::string& payload, bool fin = true) {
  std::string out;
  // Passing a mask is what makes this a client frame. With `fin` false the message stays open and
  // must go on in continuation frames.
  ws::AppendFrame(out, opcode, payload.data(), payload.size(), kMask, fin);
  return out;
}
// What the door sends: plain.
std::string S(uint8_t opcode, const std::string& payload) {
  std::string out;
  // With no mask given the frame is a server's. The table uses it for expected answers, and also
  // as input where an unmasked frame has to be refused.
  ws::AppendFrame(out, opcode, payload.data(), payload.size());
  return out;
}
// Only the payload, the code itself; it still has to be wrapped by C or S, and a reason text can
// be appended to it first.
std::string Close(uint16_t code) { return ws::ClosePayload(code); }
// A frame header as raw bytes, for frames AppendFrame would not build.
std::string Raw(std::initializer_list<int> bytes) {
  // The list holds ints because values such as 0x82 do not fit a signed char, and braces reject a
  // narrowing constant.
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

struct Result {
  std::string toDoor, toWire;
  bool hangUp = false;
  uint16_t sent = 0;
  // Compares all four fields, so two runs are equal only if payload, answers, hang-up and close
  // code agree.
  bool operator==(const Result&) const = default;
};

// Feeds `in` cut at the given offsets.
Result Feed(const std::string& in, WebSocketCodec::Limits limits, const std::vector<std::size_t>& cuts) {
  WebSocketCodec codec(limits);
  Result r;
  host::CodecEvents events;
  std::size_t at = 0;
  // Takes an end offset, not a length: for 8 bytes and a cut at 3 it feeds 3 and then 5. Cuts must
  // rise and stay within the input, or `end - at` wraps to a huge size.
  auto piece = [&](std::size_t end) {
    codec.FromWire(reinterpret_cast<const unsigned char*>(in.data()) + at, end - at, r.toDoor, r.toWire, events);
    at = end;
  };
  for (std::size_t cut : cuts) piece(cut);
  piece(in.size());
  r.hangUp = events.hangUp;
  r.sent = codec.SentCode();
  // Closed, the hang-up event and a non-empty Ending must go together, whichever side or error
  // brought the close about.
  EXPECT_EQ(r.hangUp, codec.Closed());
  EXPECT_EQ(codec.Closed(), !codec.Ending().empty());
  return r;
}

struct Row {
  const char* what;
  std::string in;
  std::string toDoor;
  std::string toWire;  // the door's own answers
  uint16_t sent = 0;   // the close code the door sent, 0 none
  WebSocketCodec::Limits limits{};
};

// The first number bounds one frame, the second a whole message. A 17-byte frame breaks the first;
// fragments of 12 and 13 bytes fit it but add up to 25 and break the second.
const WebSocketCodec::Limits kSmall{16, 24};

std::vector<Row> Rows() {
  // 200 bytes are too many for the 7-bit length and 70000 too many for the 16-bit one, so these
  // two reach the longer header forms.
  const std::string big(70000, 'z'), mid(200, 'm');
  return {
      {"binary", C(ws::kBinary, "hi") + C(ws::kBinary, "\x01\xFF\r"), "hi\x01\xFF\r", ""},
      {"text taken as bytes", C(ws::kText, "\xC3\xA9x"), "\xC3\xA9x", ""},
      {"empty frames", C(ws::kBinary, "") + C(ws::kText, "") + C(ws::kBinary, "a"), "a", ""},
      {"16-bit length", C(ws::kBinary, mid), mid, "", 0, {1000, 1000}},
      {"64-bit length", C(ws::kBinary, big), big, "", 0, {100000, 100000}},
      {"unmasked", S(ws::kBinary, "hi"), "", S(ws::kClose, Close(1002)), 1002},
      {"unmasked after a good one", C(ws::kBinary, "ok") + S(ws::kBinary, "no"), "ok", S(ws::kClose, Close(1002)),
       1002},
      {"fragments", C(ws::kBinary, "ab", false) + C(ws::kContinuation, "cd", false) + C(ws::kContinuation, "ef"),
       "abcdef", ""},
      {"ping between fragments",
       C(ws::kText, "ab", false) + C(ws::kPing, "x") + C(ws::kPong, "y") + C(ws::kContinuation, "cd"), "abcd",
       S(ws::kPong, "x")},
      {"close between fragments", C(ws::kBinary, "ab", false) + C(ws::kClose, Close(1001)) + C(ws::kContinuation, "cd"),
       "ab", S(ws::kClose, Close(1001)), 1001},
      {"ping answered with its payload", C(ws::kPing, "") + C(ws::kPing, std::string(125, 'p')), "",
       S(ws::kPong, "") + S(ws::kPong, std::string(125, 'p'))},
      {"pong dropped", C(ws::kPong, "unasked"), "", ""},
      {"close answered, the rest ignored", C(ws::kClose, Close(1000) + "bye") + C(ws::kBinary, "late"), "",
       S(ws::kClose, Close(1000)), 1000},
      {"empty close", C(ws::kClose, ""), "", S(ws::kClose, ""), 1000},
      {"close 3000", C(ws::kClose, Close(3000)), "", S(ws::kClose, Close(3000)), 3000},
      {"close 4999", C(ws::kClose, Close(4999)), "", S(ws::kClose, Close(4999)), 4999},
      {"close of one byte", C(ws::kClose, "\x03"), "", S(ws::kClose, Close(1002)), 1002},
      {"close 999", C(ws::kClose, Close(999)), "", S(ws::kClose, Close(1002)), 1002},
      {"close 1005 (never sent)", C(ws::kClose, Close(1005)), "", S(ws::kClose, Close(1002)), 1002},
      {"close 1015 (never sent)", C(ws::kClose, Close(1015)), "", S(ws::kClose, Close(1002)), 1002},
      {"close 2999 (unassigned)", C(ws::kClose, Close(2999)), "", S(ws::kClose, Close(1002)), 1002},
      {"close 5000", C(ws::kClose, Close(5000)), "", S(ws::kClose, Close(1002)), 1002},
      {"frame at the limit", C(ws::kBinary, std::string(16, 'a')), std::string(16, 'a'), "", 0, kSmall},
      {"frame over the limit: none of it passes", C(ws::kBinary, std::string(17, 'a')), "", S(ws::kClose, Close(1009)),
       1009, kSmall},
      {"message over the limit", C(ws::kBinary, std::string(12, 'a'), false) + C(ws::kContinuation, std::string(13, 'b')),
       std::string(12, 'a'), S(ws::kClose, Close(1009)), 1009, kSmall},
      {"messages each under the limit", C(ws::kBinary, std::string(16, 'a')) + C(ws::kBinary, std::string(16, 'b')),
       std::string(16, 'a') + std::string(16, 'b'), "", 0, kSmall},
      {"huge length", Raw({0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}), "", S(ws::kClose, Close(1002)), 1002},
      {"opcode 3", Raw({0x83, 0x80, 1, 2, 3, 4}), "", S(ws::kClose, Close(1002)), 1002},
      {"opcode 0xB", Raw({0x8B, 0x80, 1, 2, 3, 4}), "", S(ws::kClose, Close(1002)), 1002},
      {"reserved bit 1", Raw({0xC2, 0x80, 1, 2, 3, 4}), "", S(ws::kClose, Close(1002)), 1002},
      {"reserved bit 3", Raw({0x92, 0x80, 1, 2, 3, 4}), "", S(ws::kClose, Close(1002)), 1002},
      {"continuation with no message", C(ws::kContinuation, "x"), "", S(ws::kClose, Close(1002)), 1002},
      {"new message inside a fragmented one", C(ws::kBinary, "a", false) + C(ws::kBinary, "b"), "a",
       S(ws::kClose, Close(1002)), 1002},
      {"fragmented ping", C(ws::kPing, "x", false), "", S(ws::kClose, Close(1002)), 1002},
      {"ping over 125 bytes", C(ws::kPing, std::string(126, 'p')), "", S(ws::kClose, Close(1002)), 1002},
  };
}

TEST(WebSocketCodec, FramesGiveTheSameWhereverTheReadsSplit) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.what);
    const Result whole = Feed(row.in, row.limits, {});
    EXPECT_EQ(whole.toDoor, row.toDoor);
    EXPECT_EQ(whole.toWire, row.toWire);
    EXPECT_EQ(whole.sent, row.sent);
    // Each row that ends in a close code also hangs up, and no other row does.
    EXPECT_EQ(whole.hangUp, row.sent != 0);
    // Trying every cut feeds the whole input once per byte, so the cost grows with the square of
    // its length: the 70014-byte row would push about 4.9 billion bytes through.
    if (row.in.size() > 400) continue;  // the long ones: the table's splits below are enough
    std::vector<std::size_t> everyByte;
    for (std::size_t k = 1; k < row.in.size(); ++k) {
      ASSERT_EQ(Feed(row.in, row.limits, {k}), whole) << "cut at " << k;
      everyByte.push_back(k);
    }
    ASSERT_EQ(Feed(row.in, row.limits, everyByte), whole) << "byte by byte";
  }
}

TEST(WebSocketCodec, LongFramesSplitInLargePieces) {
  const std::string in = C(ws::kBinary, std::string(70000, 'q')) + C(ws::kPing, "p");
  const Result whole = Feed(in, {100000, 100000}, {});
  // The input is 70021 bytes: a 14-byte header with 70000 of payload, then a 7-byte ping. Pieces
  // of 1 and 7 split the header itself, while 65536 leaves one cut deep in the payload.
  for (std::size_t piece : {1u, 7u, 4096u, 65536u}) {
    std::vector<std::size_t> cuts;
    for (std::size_t k = piece; k < in.size(); k += piece) cuts.push_back(k);
    EXPECT_EQ(Feed(in, {100000, 100000}, cuts), whole) << piece;
  }
}

TEST(WebSocketCodec, DoorBytesGoOutAsPlainBinaryFrames) {
  struct Case {
    std::size_t n;
    std::string header;
  };
  // 0x82 is a final binary frame, and a second byte below 0x80 means unmasked. Lengths up to 125
  // sit in that byte; 126 announces two length bytes and 127 eight, high byte first, so 65536 ends
  // in 1, 0, 0. The sizes lie on both sides of each switch.
  const Case cases[] = {
      {1, Raw({0x82, 1})},
      {125, Raw({0x82, 125})},
      {126, Raw({0x82, 126, 0, 126})},
      {65535, Raw({0x82, 126, 0xFF, 0xFF})},
      {65536, Raw({0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0})},
  };
  for (const Case& c : cases) {
    WebSocketCodec codec;
    std::string payload(c.n, '\x1B'), wire;
    codec.FromDoor(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), wire);
    EXPECT_EQ(wire, c.header + payload) << c.n;
  }
  WebSocketCodec codec;
  std::string wire;
  // No bytes must give no frame, not an empty one; the pointer may be null when the count is 0.
  codec.FromDoor(nullptr, 0, wire);
  EXPECT_EQ(wire, "");
}

TEST(WebSocketCodec, TheDoorsHangUpClosesOnce) {
  WebSocketCodec codec;
  std::string wire;
  codec.Close(wire);
  EXPECT_EQ(wire, S(ws::kClose, Close(1000)));
  EXPECT_TRUE(codec.Closed());
  // `wire` is not cleared after the first close, so anything these later calls wrote would show in
  // the comparison.
  codec.Close(wire);
  const unsigned char x = 'x';
  codec.FromDoor(&x, 1, wire);
  EXPECT_EQ(wire, S(ws::kClose, Close(1000))) << "nothing after the close";

  // Nor a second close after the caller's.
  WebSocketCodec answered;
  std::string toDoor, toWire;
  host::CodecEvents events;
  const std::string in = C(ws::kClose, Close(1001));
  answered.FromWire(reinterpret_cast<const unsigned char*>(in.data()), in.size(), toDoor, toWire, events);
  // FromWire has already answered the caller's 1001, so this call must add nothing. The ending
  // still names the caller's code rather than the 1000 of an ordinary hang-up.
  answered.Close(toWire);
  EXPECT_EQ(toWire, S(ws::kClose, Close(1001)));
  EXPECT_NE(answered.Ending().find("1001"), std::string::npos);
}

}  // namespace

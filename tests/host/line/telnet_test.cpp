/*
 * Feeds byte strings to a TelnetCodec from both sides and compares the results exactly: wire bytes
 * become door data plus answers for the peer, and door bytes become wire bytes. The table tests
 * send each input through Decode, which starts a new codec and cuts the input into pieces, so
 * parser state has to survive from one call to the next. The later tests keep one codec through a
 * conversation, because what the caller agrees to or refuses changes the encoding and the state
 * flags. Start comes first in each conversation, and its offers are kept apart from the answers or
 * counted off.
 */
#include "host/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Plain char, so they go into a std::string and compare equal to its elements; where char is
// signed IAC is -1, and a comparison with the int 0xFF would fail.
constexpr char IAC = '\xFF', SB = '\xFA', SE = '\xF0', WILL = '\xFB', WONT = '\xFC', DO = '\xFD', DONT = '\xFE';
constexpr char NOP = '\xF1';
constexpr char BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, MCCP2 = 86;

// The initializer list carries its own length, so zeros such as BINARY or the NUL after a CR stay
// in the string; a plain literal would end at the first one.
std::string S(std::initializer_list<char> c) { return std::string(c); }

// Bytes from the wire as the line's pump gives them; the events are not
// looked at here.
void FromWire(host::TelnetCodec& codec, const uint8_t* p, std::size_t n, std::string& data, std::string& toPeer) {
  host::CodecEvents events;
  // Output is added to data and toPeer, which lets Decode pass the same two strings for each piece
  // and compare the sum.
  codec.FromWire(p, n, data, toPeer, events);
}

struct Decoded {
  std::string data, toPeer;
};

// Decodes with the input cut into pieces of `piece` bytes (0: whole).
Decoded Decode(const std::string& in, std::size_t piece, bool started = true) {
  host::TelnetCodec codec;
  Decoded d;
  if (started) {
    // The opening offers go into a string of their own, so toPeer holds only what the input
    // provoked.
    std::string opening;
    codec.Start({}, opening);
  }
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  // The step must not be 0, or the loop below would never advance.
  if (piece == 0) piece = in.size() ? in.size() : 1;
  // The last piece may be shorter: 7 bytes in pieces of 3 go in as 3, 3 and 1.
  for (std::size_t at = 0; at < in.size(); at += piece)
    FromWire(codec, p + at, std::min(piece, in.size() - at), d.data, d.toPeer);
  return d;
}

struct Row {
  const char* what;
  std::string in;
  std::string data;
  std::string toPeer;  // answers after the opening offers
};

// GoogleTest finds this by the argument's namespace and prints the row's name instead of its raw
// bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }

class TelnetDecode : public testing::TestWithParam<Row> {};

TEST_P(TelnetDecode, SameWhereverTheReadsSplit) {
  const Row& row = GetParam();
  // With pieces of 1 each command is split at every byte: IAC DO TTYPE comes in three calls and
  // must still get one refusal.
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
    SCOPED_TRACE(piece);
    Decoded d = Decode(row.in, piece);
    EXPECT_EQ(d.data, row.data);
    EXPECT_EQ(d.toPeer, row.toPeer);
  }
}

// 100005 bytes of subnegotiation, of which none may reach the data; only the two letters after it
// do.
const std::string kLongSb = S({IAC, SB, TTYPE}) + std::string(100000, 'A') + S({IAC, SE}) + "ok";

// Line ends fold only when CR and LF are neighbours in the data: in CR z CR CR LF the first two
// CRs stay and the last pair becomes one CR, while a NOP between CR and LF does not count. The
// names are built from the index because GoogleTest allows no spaces in them.
INSTANTIATE_TEST_SUITE_P(
    Telnet, TelnetDecode,
    testing::Values(
        Row{"plain bytes pass", "hello", "hello", ""},
        Row{"a doubled IAC is one 255", S({'a', IAC, IAC, 'b'}), S({'a', IAC, 'b'}), ""},
        Row{"CR NUL is one CR", S({'x', '\r', '\0', 'y'}), "x\ry", ""},
        Row{"CR LF is one CR", "x\r\ny", "x\ry", ""},
        Row{"a bare CR stays, and what follows too", "\rz\r\r\n", "\rz\r\r", ""},
        Row{"a LF without CR stays", "\n\n", "\n\n", ""},
        Row{"a command between CR and LF does not part them", S({'\r', IAC, NOP, '\n'}), "\r", ""},
        Row{"the caller's offers get no reply when they answer ours", S({IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, BINARY}),
            "", ""},
        Row{"an option we do not take is refused", S({IAC, WILL, NAWS, 'k'}), "k", S({IAC, DONT, NAWS})},
        Row{"asking us for one we do not do is refused", S({IAC, DO, TTYPE}), "", S({IAC, WONT, TTYPE})},
        Row{"a window-size subnegotiation is not data",
            S({'<', IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE, '>'}), "<>", ""},
        Row{"an IAC IAC inside a subnegotiation stays inside", S({IAC, SB, NAWS, IAC, IAC, 1, IAC, SE, 'q'}), "q",
            ""},
        Row{"a subnegotiation of any length stays out of the data", kLongSb, "ok", ""},
        Row{"a subnegotiation ended by another command", S({IAC, SB, NAWS, 1, 2, IAC, WILL, NAWS, 'z'}), "z",
            S({IAC, DONT, NAWS})},
        Row{"compression is never started", S({IAC, SB, MCCP2, IAC, SE, 'p', 'l', 'a', 'i', 'n'}), "plain", ""},
        Row{"a subnegotiation right after another", S({IAC, SB, NAWS, 1, IAC, SB, TTYPE, 2, IAC, SE, 'w'}), "w",
            ""},
        Row{"other commands are not data", S({'a', IAC, NOP, 'b', IAC, '\xF4', 'c'}), "abc", ""}),
    [](const testing::TestParamInfo<Row>& info) { return "Row" + std::to_string(info.index); });

TEST(Telnet, TheServerOffersEchoGoAheadSuppressionAndBinaryBothWays) {
  host::TelnetCodec codec;
  std::string out;
  codec.Start({}, out);
  // Five commands of three bytes, 15 in all; the asking codec's test skips that many to reach its
  // extra questions.
  EXPECT_EQ(out, S({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, DO, SGA}));
}

// The same five door bytes are encoded twice. Before DO BINARY they become 7, with IAC doubled and
// a NUL after CR; after it they become 6, with only IAC doubled.
TEST(Telnet, EncodingDoublesIacAndSendsCrAsCrNulUntilTheCallerTakesBinary) {
  host::TelnetCodec codec;
  std::string opening, out;
  codec.Start({}, opening);
  const std::string door = S({'a', IAC, '\r', '\n', 'b'});
  const auto* p = reinterpret_cast<const uint8_t*>(door.data());
  codec.FromDoor(p, door.size(), out);
  EXPECT_EQ(out, S({'a', IAC, IAC, '\r', '\0', '\n', 'b'}));
  std::string data;
  std::string reply;
  const std::string agree = S({IAC, DO, BINARY});
  FromWire(codec, reinterpret_cast<const uint8_t*>(agree.data()), agree.size(), data, reply);
  EXPECT_TRUE(codec.state().binaryOut);
  out.clear();
  codec.FromDoor(p, door.size(), out);
  EXPECT_EQ(out, S({'a', IAC, IAC, '\r', '\n', 'b'}));
}

TEST(Telnet, EveryByteValueGetsThroughBothWays) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  host::TelnetCodec server;
  std::string opening, wire;
  server.Start({}, opening);
  std::string data;
  std::string reply;
  const std::string agree = S({IAC, DO, BINARY});
  // Without this agreement the CR would get a NUL as well, and the wire would hold 258 bytes
  // instead of 257.
  FromWire(server, reinterpret_cast<const uint8_t*>(agree.data()), agree.size(), data, reply);
  server.FromDoor(reinterpret_cast<const uint8_t*>(all.data()), all.size(), wire);
  EXPECT_EQ(wire.size(), 257u) << "only IAC doubled";
  // What a client sends for the same bytes in binary mode: IAC doubled.
  std::string fromClient;
  for (char c : all) {
    fromClient += c;
    if (c == IAC) fromClient += IAC;
  }
  // Pieces of one byte put the two halves of the doubled IAC into separate calls.
  Decoded d = Decode(fromClient, 1);
  EXPECT_EQ(d.data, all) << "13 is followed by 14 here, so nothing is taken for a line end";
}

TEST(Telnet, ARefusedBinaryModeIsAnAnswer) {
  host::TelnetCodec codec;
  std::string toPeer;
  codec.Start({}, toPeer);
  std::string data;
  const std::string refuse = S({IAC, DONT, BINARY});
  FromWire(codec, reinterpret_cast<const uint8_t*>(refuse.data()), refuse.size(), data, toPeer);
  EXPECT_TRUE(codec.state().binaryAnswered) << "else the door's first output waits for the deadline";
  EXPECT_FALSE(codec.state().binaryOut);
}

// A codec that asks about the caller's terminal must know when every
// question is answered, refusals included, or the door's first output waits
// for the deadline.
TEST(Telnet, AnAskingCodecKnowsWhenTheClientHasAnsweredEverything) {
  constexpr char NEW_ENVIRON = 39, CHARSET = 42;
  host::TelnetCodec codec(true);
  std::string toPeer;
  codec.Start({}, toPeer);
  EXPECT_EQ(toPeer.substr(15), S({IAC, DO, TTYPE, IAC, DO, NEW_ENVIRON, IAC, WILL, CHARSET}));
  std::string data;
  // Each call continues the same conversation and tells whether anything is still open after it,
  // so the order of the three calls below matters.
  auto feed = [&](const std::string& in) {
    FromWire(codec, reinterpret_cast<const uint8_t*>(in.data()), in.size(), data, toPeer);
    return codec.state().ClientDone();
  };
  EXPECT_FALSE(feed(S({IAC, DO, BINARY, IAC, DO, ECHO})));
  EXPECT_FALSE(feed(S({IAC, WONT, TTYPE, IAC, WONT, NEW_ENVIRON}))) << "the character set is still open";
  EXPECT_TRUE(feed(S({IAC, DONT, CHARSET})));
  EXPECT_EQ(codec.state().charsetSaid, host::CharsetSaid::kNothing);
  EXPECT_TRUE(data.empty());
}

}  // namespace

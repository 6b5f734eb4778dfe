// The codec seam: the order a chain runs its stages in, and a stage of the
// test's own plugged into a real connection line.
#include "host/line_codec.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include "host/line_kinds.h"
#include "host/line_stream.h"
#include "kit/comm/uart.h"
#include "tests/host/line/line_support.h"

namespace linetest {
namespace {

using Clock = host::LineCodec::Clock;

// Marks what passes it with its name, so the order of the stages shows:
// "x" from the wire through a then b is "x<a<b", from the door through b
// then a "x>b>a". It answers a '?' from the wire with "!name", and releases
// "+name" toward the door when ticked.
class Tag final : public host::LineCodec {
 public:
  explicit Tag(std::string name) : name_(std::move(name)) {}
  void Start(Clock::time_point, std::string& toWire) override { toWire += "hello " + name_ + ";"; }
  void FromWire(const unsigned char* p, std::size_t n, std::string& toDoor, std::string& toWire,
                host::CodecEvents& events) override {
    const std::string in(reinterpret_cast<const char*>(p), n);
    if (in.find('?') != std::string::npos) toWire += "!" + name_;
    events.terminalType += name_;  // what the stages inside see
    toDoor += in + "<" + name_ + "[" + events.terminalType + "]";
  }
  void FromDoor(const unsigned char* p, std::size_t n, std::string& toWire) override {
    toWire.append(reinterpret_cast<const char*>(p), n);
    toWire += ">" + name_;
  }
  void Tick(Clock::time_point, bool, std::string& toDoor, std::string&, host::CodecEvents&) override {
    toDoor += "+" + name_;
  }
  void Close(std::string& toWire) override { toWire += "bye " + name_ + ";"; }

 private:
  std::string name_;
};

host::CodecChain Tags() {
  host::CodecChain chain;
  chain.Emplace<Tag>("a");
  chain.Emplace<Tag>("b");
  return chain;
}

std::string FromWire(host::CodecChain& chain, const std::string& in, std::string& toWire) {
  std::string toDoor;
  host::CodecEvents events;
  chain.FromWire(reinterpret_cast<const unsigned char*>(in.data()), in.size(), toDoor, toWire, events);
  return toDoor;
}

TEST(CodecChain, StagesRunFromTheWireInwardAndFromTheDoorOutward) {
  host::CodecChain chain = Tags();
  std::string toWire;
  chain.Start(Clock::now(), toWire);
  EXPECT_EQ(toWire, "hello a;hello b;>a") << "b's opening passes a on its way out";

  toWire.clear();
  EXPECT_EQ(FromWire(chain, "x", toWire), "x<a[a]<b[ab]") << "b sees what a learned in the same pass";
  EXPECT_EQ(toWire, "");

  std::string out;
  chain.FromDoor(reinterpret_cast<const unsigned char*>("y"), 1, out);
  EXPECT_EQ(out, "y>b>a");

  // a answers on its own; b's answer to the '?' a passed on goes out through a.
  toWire.clear();
  FromWire(chain, "?", toWire);
  EXPECT_EQ(toWire, "!a!b>a");

  // What a stage releases toward the door when time passes goes through the
  // stages inside it; a's release passes b.
  std::string toDoor;
  host::CodecEvents events;
  toWire.clear();
  chain.Tick(Clock::now(), false, toDoor, toWire, events);
  EXPECT_EQ(toDoor, "+a<b[b]+b");

  toWire.clear();
  chain.Close(toWire);
  EXPECT_EQ(toWire, "bye b;>abye a;") << "the door's side says its last words first";
}

TEST(CodecChain, AnEmptyChainPassesBytesAsTheyAre) {
  host::CodecChain chain;
  std::string toWire;
  EXPECT_EQ(FromWire(chain, std::string("a\0b", 3), toWire), std::string("a\0b", 3));
  chain.FromDoor(reinterpret_cast<const unsigned char*>("\xFF"), 1, toWire);
  EXPECT_EQ(toWire, "\xFF");
  EXPECT_EQ(chain.WakeAt(Clock::now()), Clock::time_point::max());
  EXPECT_FALSE(chain.HoldsOutput(Clock::now()));
}

// A protocol of the test's own: upper case toward the door, lower case
// toward the caller, a greeting at the start and a farewell at the hang-up;
// a caller's '~' closes the line in the protocol. The pump knows none of it.
class Shout final : public host::LineCodec {
 public:
  void Start(Clock::time_point, std::string& toWire) override { toWire += "welcome\r\n"; }
  void FromWire(const unsigned char* p, std::size_t n, std::string& toDoor, std::string&,
                host::CodecEvents& events) override {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] == '~') events.hangUp = true;
      toDoor += static_cast<char>(std::toupper(p[i]));
    }
  }
  void FromDoor(const unsigned char* p, std::size_t n, std::string& toWire) override {
    for (std::size_t i = 0; i < n; ++i) toWire += static_cast<char>(std::tolower(p[i]));
  }
  void Close(std::string& toWire) override { toWire += "farewell"; }
};

class PluggedCodec : public LineRig {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    peer = sv[0];
    host::CodecChain chain;
    chain.Emplace<Shout>();
    Boot(host::ServeConnection(sv[1], "shout", std::move(chain), "early "));
  }
  std::string DoorGets(std::size_t n) {
    std::string got;
    EXPECT_TRUE(IdleUntil(5000, [&] {
      while (UartCharReady()) got += static_cast<char>(UartReadChar());
      return got.size() >= n;
    }));
    return got;
  }
};

TEST_F(PluggedCodec, ItsBytesGoBothWaysAndItsLastWordsAtTheHangUp) {
  EXPECT_EQ(ReadUntil(peer, 5000, [](const std::string& s) { return s.size() >= 9; }), "welcome\r\n");
  SendAll(peer, "Hello");
  EXPECT_EQ(DoorGets(11), "EARLY HELLO") << "what came before the line is its first input";
  for (char c : std::string("AbC")) UartSendByte(static_cast<uint8_t>(c));
  pc::PcIdle();
  EXPECT_EQ(ReadUntil(peer, 5000, [](const std::string& s) { return s.size() >= 3; }), "abc");
  UartHangUp();
  EXPECT_EQ(ReadFor(peer, 5000), "farewell") << "then the connection closes";
}

TEST_F(PluggedCodec, ACloseInItsProtocolIsALostCarrier) {
  ReadUntil(peer, 5000, [](const std::string& s) { return s.size() >= 9; });
  EXPECT_TRUE(UartCarrier());
  SendAll(peer, "~");
  EXPECT_TRUE(IdleUntil(5000, [] { return !UartCarrier(); }));
  char c;
  EXPECT_EQ(read(peer, &c, 1), 0) << "the line let the connection go";
}

// A protocol that answers every byte from the wire by itself and gives the
// door nothing (as telnet answers an option it refuses, or a WebSocket a
// ping): a caller who sends and never reads must not make the line keep
// answers without end. The line stops reading; the caller finds no room.
class Answerer final : public host::LineCodec {
 public:
  void FromWire(const unsigned char* p, std::size_t n, std::string&, std::string& toWire,
                host::CodecEvents&) override {
    toWire.append(reinterpret_cast<const char*>(p), n);
  }
  void FromDoor(const unsigned char* p, std::size_t n, std::string& toWire) override {
    toWire.append(reinterpret_cast<const char*>(p), n);
  }
};

TEST(CodecAnswers, ACallerWhoNeverReadsThemIsNotReadFromBeyondTheirBound) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
  const int small = 4096;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  host::CodecChain chain;
  chain.Emplace<Answerer>();
  auto line = host::ServeConnection(sv[1], "answers", std::move(chain));
  const std::string chunk(64 * 1024, 'q');
  const std::size_t kFlood = 64 * 1024 * 1024;
  std::size_t sent = 0;
  while (sent < kFlood) {
    const ssize_t n = send(sv[0], chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    pollfd p{sv[0], POLLOUT, 0};
    if (poll(&p, 1, 2000) <= 0) break;  // bounds the wait: the line takes no more
  }
  EXPECT_LT(sent, 4 * host::StreamLine::kAnswerLimit + 2 * 1024 * 1024)
      << "what the line read, and kept answers for, is bounded by the answers it may hold and the sockets' buffers";
  EXPECT_TRUE(line->Dcd()) << "still a caller: one who stops reading for a moment is not hung up";
  line.reset();
  close(sv[0]);
}

}  // namespace
}  // namespace linetest

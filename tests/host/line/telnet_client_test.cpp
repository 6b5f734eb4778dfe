// The Debian telnet client as the caller, on loopback, driven through pipes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "host/line_kinds.h"
#include "kit/comm/uart.h"
#include "tests/host/line/line_support.h"

namespace linetest {
namespace {

constexpr const char* kTelnet = "/usr/bin/telnet";

class TelnetClient : public LineRig {
 protected:
  void SetUp() override {
    if (access(kTelnet, X_OK) != 0) GTEST_SKIP() << kTelnet << " is not installed";
    int port = 0;
    std::string error;
    int listener = host::ListenTcp("127.0.0.1", "0", port, error);
    ASSERT_GE(listener, 0) << error;
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    client_ = fork();
    ASSERT_GE(client_, 0);
    if (client_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], listener}) close(fd);
      const std::string p = std::to_string(port);
      // -8: eight bits both ways; -E: no escape character, so every byte is data.
      execl(kTelnet, "telnet", "-8", "-E", "127.0.0.1", p.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toClient_ = in[1];
    fromClient_ = out[0];
    auto l = host::ServeTcp(listener, true, true, error);
    ASSERT_TRUE(l) << error;
    Boot(l);
  }
  void TearDown() override {
    if (toClient_ >= 0) close(toClient_);
    if (fromClient_ >= 0) close(fromClient_);
    if (client_ > 0) {
      kill(client_, SIGKILL);
      waitpid(client_, nullptr, 0);
    }
  }
  // What the client printed, once it holds `what`.
  std::string ClientShows(const std::string& what) {
    return ReadUntil(fromClient_, 10000,
                     [&](const std::string& s) { return s.find(what) != std::string::npos; });
  }
  bool ClientExits() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      int status;
      if (waitpid(client_, &status, WNOHANG) == client_) {
        client_ = -1;
        return true;
      }
      pc::PcIdle();
    }
    return false;
  }

  pid_t client_ = -1;
  int toClient_ = -1, fromClient_ = -1;
};

TEST_F(TelnetClient, EveryByteValuePassesBothWays) {
  const std::string all = AllBytes();
  // Door to caller first: by the time the bytes show, negotiation is done.
  for (char c : all) UartSendByte(static_cast<uint8_t>(c));
  pc::PcIdle();
  std::string shown = ClientShows(all);
  EXPECT_NE(shown.find(all), std::string::npos) << testing::PrintToString(shown);

  SendAll(toClient_, all);
  std::string got;
  ASSERT_TRUE(IdleUntil(10000, [&] {
    while (UartCharReady()) got += static_cast<char>(UartReadChar());
    return got.size() >= 254;
  })) << got.size();
  std::string expected;
  for (char c : all)
    if (c != 17 && c != 19) expected += c;  // XON and XOFF are flow control for the UART driver
  EXPECT_EQ(got, expected);
}

TEST_F(TelnetClient, ClosingTheClientDropsCarrier) {
  UartSendByte('>');
  pc::PcIdle();
  ClientShows(">");
  EXPECT_TRUE(UartCarrier());
  close(toClient_);  // end of its input: the client closes the connection and exits
  toClient_ = -1;
  EXPECT_TRUE(IdleUntil(10000, [] { return !UartCarrier(); }));
  EXPECT_TRUE(ClientExits());
}

TEST_F(TelnetClient, TheKitsHangUpClosesTheConnection) {
  for (char c : std::string("bye\r\n")) UartSendByte(static_cast<uint8_t>(c));
  UartHangUp();
  std::string shown = ClientShows("Connection closed");
  EXPECT_NE(shown.find("bye"), std::string::npos) << "what was sent before the hang-up arrives";
  EXPECT_NE(shown.find("Connection closed by foreign host"), std::string::npos) << shown;
  EXPECT_TRUE(ClientExits());
}

}  // namespace
}  // namespace linetest

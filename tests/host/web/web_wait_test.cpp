// The web listener's wait for its caller over real loopback sockets: pages
// for every browser at once, a slow request dropped, the first WebSocket
// taken as the caller with what followed its request, a second one refused.
#include "host/line_web.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "host/line_factory.h"
#include "host/line_kinds.h"

namespace {

using namespace std::chrono;

const host::WebFile kFiles[] = {{"/", "text/html; charset=utf-8", "<p>page</p>"},
                                {"/big.js", "text/javascript; charset=utf-8", std::string_view()}};
const std::string kUpgrade =
    "GET /line HTTP/1.1\r\nHost: bbs\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

void Send(int fd, const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }

// Reads until the door closes, or until `until` has come; bounded by `limit`.
std::string Read(int fd, const std::string& until = "", milliseconds limit = seconds(30)) {
  std::string got;
  const auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  return got;
}

TEST(WebWait, PagesForEveryoneUntilTheFirstWebSocket) {
  const std::string big(1 << 20, 'j');  // larger than a socket's buffers: written in many passes
  host::WebFile files[2] = {kFiles[0], kFiles[1]};
  files[1].body = big;
  const host::WebSite site{files, "/line", ""};
  int port = 0;
  std::string error;
  const int listenFd = host::ListenTcp("127.0.0.1", "0", port, error);
  ASSERT_GE(listenFd, 0) << error;
  std::string rest, waitError;
  auto waiting = std::async(std::launch::async, [&] { return host::WaitForWebCaller(listenFd, site, rest, waitError); });

  const int slow = Connect(port), idle = Connect(port), big1 = Connect(port), big2 = Connect(port);
  Send(slow, "GET / HT");
  Send(big1, "GET /big.js HTTP/1.1\r\nHost: bbs\r\n\r\n");
  Send(big2, "GET /big.js HTTP/1.1\r\nHost: bbs\r\n\r\n");
  // Both large answers come whole, neither waiting for the other to be read.
  const std::string b2 = Read(big2), b1 = Read(big1);
  for (const std::string* b : {&b1, &b2}) {
    EXPECT_EQ(b->rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(b->substr(b->find("\r\n\r\n") + 4), big);
  }
  const int missing = Connect(port);
  Send(missing, "GET /etc/passwd HTTP/1.1\r\nHost: bbs\r\n\r\n");
  EXPECT_EQ(Read(missing).rfind("HTTP/1.1 404 ", 0), 0u);
  EXPECT_EQ(Read(slow).rfind("HTTP/1.1 408 ", 0), 0u) << "the slow request is dropped";

  // Connected before the caller, so taken in while the listener still accepts.
  const int second = Connect(port);
  const int caller = Connect(port);
  Send(caller, kUpgrade + "\x88\x80");
  EXPECT_EQ(Read(caller, "\r\n\r\n"),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  // A second WebSocket once the node has its caller: refused, or dropped
  // with the listener, never upgraded.
  Send(second, kUpgrade);
  const int fd = waiting.get();
  close(listenFd);
  ASSERT_GE(fd, 0) << waitError;
  EXPECT_EQ(rest, "\x88\x80");
  const std::string secondGot = Read(second);
  EXPECT_TRUE(secondGot.rfind("HTTP/1.1 503 ", 0) == 0 || secondGot.empty()) << secondGot;
  // The caller's socket is the one the upgrade came on.
  ASSERT_EQ(send(fd, "x", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(Read(caller, "x"), "x");
  for (int f : {fd, slow, idle, big1, big2, missing, caller, second}) close(f);
}

TEST(WebWait, OneRequestOnAnInheritedConnection) {
  const host::WebSite site{kFiles, "/line", ""};
  struct Case {
    std::string request;
    std::string answer;  // how the answer begins
    bool caller;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: bbs\r\n\r\n", "HTTP/1.1 200 OK\r\n", false},
      {"PUT / HTTP/1.1\r\nHost: bbs\r\n\r\n", "HTTP/1.1 405 ", false},
      {kUpgrade + "\x81", "HTTP/1.1 101 ", true},
  };
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Send(sv[1], c.request);
    std::string rest, error;
    const int fd = host::ExchangeOne(sv[0], site, rest, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Read(sv[1], c.caller ? "\r\n\r\n" : "").rfind(c.answer, 0), 0u) << c.request;
    EXPECT_EQ(fd >= 0, c.caller);
    if (c.caller) {
      EXPECT_EQ(rest, "\x81");
      close(fd);
    }
    close(sv[1]);
  }
}

}  // namespace

namespace {

TEST(WebLineSetting, WebGoesWithSocketsAlone) {
  const struct {
    const char* value;
    bool taken;
  } rows[] = {
      {"tcp:127.0.0.1:8023,web", true}, {"listen:3,web", true},      {"fd:3,web", true},
      {"stdio,web", false},             {"tty:/dev/ttyS0,web", false}, {"fd:3,web,raw", false},
      {"tcp:*:8023,web,nowait", false}, {"fd:3,web,utf8", false},    {"fd:3,auto,web", false},
  };
  for (const auto& row : rows) {
    std::string error;
    EXPECT_EQ(host::CheckLineSetting(row.value, error), row.taken) << row.value << ": " << error;
  }
}

}  // namespace

// The web line (",web" on tcp:, listen: and fd:): HTTP/1.1 on the
// connection. A GET of the page's files is answered from memory; a WebSocket
// upgrade becomes the caller's line (the WebSocket codec, then the UTF-8
// translation); anything else is a short 4xx, logged, and the connection
// closes. A listener serves the page to every browser while it waits, and
// the first WebSocket is the caller.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "host/http_request.h"

namespace host {

class HostLine;

// One connection's HTTP exchange, on a non-blocking socket: the request
// read, the answer written. The socket is the exchange's until it ends, or
// until an upgrade has been answered, when Take() hands it over.
class WebExchange {
 public:
  using Clock = std::chrono::steady_clock;
  // The answer to a page or a refusal goes out within this, or the
  // connection is dropped.
  static constexpr auto kSendLimit = std::chrono::seconds(10);
  enum class State { kReading, kWriting, kUpgraded, kDone };

  WebExchange(int fd, std::string peer, const WebSite& site, Clock::time_point now);
  ~WebExchange();
  WebExchange(const WebExchange&) = delete;
  WebExchange& operator=(const WebExchange&) = delete;

  int fd() const { return fd_; }
  State state() const { return state_; }
  short Events() const;  // what to poll for
  Clock::time_point Deadline() const { return deadline_; }
  // After a poll: the socket's revents (0 for a pass with nothing), and the time.
  void Step(short revents, Clock::time_point now);
  // A second WebSocket while the line has its caller: 503 in place of the upgrade.
  void RefuseUpgrades() { refuseUpgrades_ = true; }
  // The upgraded socket, and the bytes that came after the request.
  int Take(std::string& rest);
  const std::string& peer() const { return peer_; }

 private:
  void Answer(Clock::time_point now);
  void Finish();

  int fd_;
  std::string peer_;
  HttpRequestReader reader_;
  State state_ = State::kReading;
  bool refuseUpgrades_ = false;
  std::string out_;
  std::size_t sent_ = 0;
  Clock::time_point deadline_;
};

// "ADDR port PORT" of a socket's peer, for the log.
std::string PeerOf(int fd);

// The site of the door's page, DOOR_WEB_ORIGIN from the environment.
const WebSite& DoorSite();

// fd:N,web: the one request on the connection. A page or a refusal is
// answered and the process ends (exit 0): no door runs for it. A WebSocket
// becomes the caller's line.
std::shared_ptr<HostLine> OpenWebFdLine(int fd, std::string& error);
// tcp:/listen:,web: pages for every browser until the first WebSocket,
// which becomes the caller's line. Takes the listening socket.
std::shared_ptr<HostLine> ServeWeb(int listenFd, std::string& error);

// The caller's line on an upgraded socket, its chain the WebSocket codec,
// then the UTF-8 translation; `rest` is what came after the request.
std::shared_ptr<HostLine> ServeWebConnection(int fd, std::string rest);

// The waits behind them, for tests: the caller's socket (its bytes after
// the request in rest), or -1 with the reason in error.
int ExchangeOne(int fd, const WebSite& site, std::string& rest, std::string& error);
int WaitForWebCaller(int listenFd, const WebSite& site, std::string& rest, std::string& error);

}  // namespace host

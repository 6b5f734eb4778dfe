// The start of a web line's connection: one HTTP/1.1 request, read with its
// head bounded and timed, and its answer. The door serves nothing but its
// page's own files, from memory, and one path where a WebSocket upgrade
// becomes the caller's line; anything else is a short 4xx and the end of the
// connection. Every refusal comes with a line for the host log.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace host {

// One file of the page, built into the program.
struct WebFile {
  std::string_view path;  // "/", "/xterm.js"
  std::string_view contentType;
  std::string_view body;
};

struct WebSite {
  std::span<const WebFile> files;
  std::string_view socketPath = "/line";  // where the WebSocket is
  std::string origin;  // DOOR_WEB_ORIGIN: what a WebSocket's Origin must be; empty: any
};

// The page's own policy: scripts, fonts and the WebSocket from the door
// only. Styles also inline: the terminal sets its own; the icon is inline too,
// so that no request for it comes once the listener has its caller.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct HttpAnswer {
  enum class Kind { kPage, kUpgrade, kRefused };
  Kind kind = Kind::kRefused;
  int status = 0;
  std::string response;  // to send; after a page or a refusal the connection closes
  std::string log;       // for the host log
  std::string rest;      // bytes that came after the head (an upgrade's first frames)
};

// The door's own page, built into the program from web/.
std::span<const WebFile> PageFiles();

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string WebSocketAccept(std::string_view key);

// The answer to a complete request head (the blank line included or not).
HttpAnswer AnswerRequest(std::string_view head, const WebSite& site);

class HttpRequestReader {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxHead = 8 * 1024;
  // A request not complete by then is dropped: the caller watches Deadline().
  static constexpr auto kTimeLimit = std::chrono::seconds(5);

  HttpRequestReader(const WebSite& site, Clock::time_point now) : site_(site), deadline_(now + kTimeLimit) {}

  // Bytes from the connection; true once the answer is ready.
  bool Feed(const char* p, std::size_t n);
  Clock::time_point Deadline() const { return deadline_; }
  // The deadline passed: the answer is a 408.
  void TimedOut();
  bool Done() const { return done_; }
  const HttpAnswer& Answer() const { return answer_; }
  HttpAnswer& Answer() { return answer_; }
  // Nothing came at all (a browser's spare connection), for a quieter log.
  bool Empty() const { return head_.empty(); }

 private:
  const WebSite& site_;
  Clock::time_point deadline_;
  std::string head_;
  bool done_ = false;
  HttpAnswer answer_;
};

// A refusal with nothing read (a request that never came).
HttpAnswer Refusal(int status, std::string why);

}  // namespace host

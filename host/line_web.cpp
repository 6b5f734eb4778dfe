/*
 * Answers HTTP requests on non-blocking connections until one of them becomes a WebSocket, and
 * serves that one as the caller's line. Each connection is a small state machine that reads a
 * request, writes the answer, and then is either done or upgraded. One loop drives a single given
 * connection, the other a listener with several connections at once. Both poll for what each
 * exchange wants, then give it a step with the events found, even when there were none, so that
 * deadlines are noticed. An upgraded exchange gives up its descriptor and the bytes read beyond
 * the request, and both go to the new line.
 */
#include "host/line_web.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host_log.h"
#include "host/line_kinds.h"
#include "host/line_poll.h"
#include "host/line_stream.h"
#include "pc/machine.h"

namespace host {

namespace {

// Connections a waiting listener serves at once; more wait in its backlog.
constexpr std::size_t kMaxOpen = 32;
// Once the caller's WebSocket is up, the page requests still open get this
// long to finish before the listener goes.
constexpr auto kFinishPages = std::chrono::seconds(1);

void Log(const HttpAnswer& a, const std::string& peer) {
  const std::string line = a.log + " (" + peer + ")";
  if (a.kind == HttpAnswer::Kind::kPage) HostTrace(TraceCategory::kLine, line);
  else HostLog(line);
}

// Why a wait that only the host can end is over, or empty.
std::string Interrupted() {
  if (StreamLine::HungUpBySignal()) return "gave up waiting for the caller (hang-up signal)";
  if (pc::TerminationRequested()) return "gave up waiting for the caller (termination request)";
  return "";
}

void WatchSignals(PollSet& set) {
  for (int fd : {StreamLine::SignalFd(), StreamLine::TerminationFd()})
    if (fd >= 0)
      set.Add(fd, POLLIN, [fd](short) {
        // Taken, so that it does not keep the poll awake; the flag it set is
        // what the next pass looks at.
        uint64_t v;
        // The hang-up descriptor is not read here, because HungUpBySignal takes what came on it.
        if (fd == StreamLine::TerminationFd()) {
          ssize_t n = read(fd, &v, sizeof v);
          (void)n;
        }
      });
  // Without the descriptors the flags are looked at five times a second.
  if (StreamLine::SignalFd() < 0 || StreamLine::TerminationFd() < 0) set.Sooner(200);
}

}  // namespace

// Numeric forms only, so no name lookup can hold up the thread. If the peer cannot be read, the
// result is "? port ?".
std::string PeerOf(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
    getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
  return std::string(host) + " port " + port;
}

// Built at the first call and kept until the program ends, so exchanges may refer to it freely. A
// later change of DOOR_WEB_ORIGIN has no effect.
const WebSite& DoorSite() {
  static const WebSite site = [] {
    WebSite s{PageFiles(), "/line", ""};
    if (const char* origin = std::getenv("DOOR_WEB_ORIGIN")) s.origin = origin;
    return s;
  }();
  return site;
}

// Takes over the descriptor and makes it non-blocking, since Step reads and writes until the
// socket has no more to give or take. deadline_ is computed from reader_, so reader_ must stay
// declared before it in the class.
WebExchange::WebExchange(int fd, std::string peer, const WebSite& site, Clock::time_point now)
    : fd_(fd), peer_(std::move(peer)), reader_(site, now), deadline_(reader_.Deadline()) {
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

WebExchange::~WebExchange() {
  if (fd_ >= 0) close(fd_);
}

short WebExchange::Events() const {
  switch (state_) {
    case State::kReading: return POLLIN;
    case State::kWriting: return POLLOUT;
    default: return 0;
  }
}

// One pass, which may go through several states: a request completed here is answered and, if the
// socket takes it all, finished in the same call. Afterwards the descriptor may be closed, so look
// at the state before using it.
void WebExchange::Step(short revents, Clock::time_point now) {
  if (state_ == State::kReading && (revents & (POLLIN | POLLHUP | POLLERR))) {
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        if (reader_.Feed(buf, static_cast<std::size_t>(n))) {
          Answer(now);
          break;
        }
        continue;
      }
      // An interrupted read also leaves the loop; what is still in the socket shows up at the next
      // poll. A return of 0, the end of the stream, goes on to Finish below.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      // The browser left before its request was whole: nothing to answer.
      if (!reader_.Empty()) HostLog("web: the request from " + peer_ + " ended before its head did");
      Finish();
      return;
    }
  }
  // Looked at after the read, so a request whose last bytes came in this very pass is answered and
  // not timed out.
  if (state_ == State::kReading && now >= deadline_) {
    if (reader_.Empty()) {
      // A browser's spare connection, never used: no request, so no refusal.
      HostTrace(TraceCategory::kLine, "web: " + peer_ + " sent no request");
      Finish();
      return;
    }
    reader_.TimedOut();
    Answer(now);
  }
  if (state_ != State::kWriting) return;
  while (sent_ < out_.size()) {
    // sent_ carries a partial write over to the next pass: if 6000 of 10000 bytes go out, the next
    // send starts at 6000. MSG_NOSIGNAL turns a vanished browser into an error return instead of a
    // SIGPIPE, which would by default end the process.
    const ssize_t n = send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    Finish();
    return;
  }
  if (sent_ == out_.size()) {
    if (reader_.Answer().kind == HttpAnswer::Kind::kUpgrade) {
      state_ = State::kUpgraded;
    } else {
      shutdown(fd_, SHUT_WR);
      Finish();
    }
  } else if (now >= deadline_) {
    HostLog("web: " + peer_ + " did not take the answer within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kSendLimit).count()) + " s");
    Finish();
  }
}

// The answer is held by reference, so a refusal put in its place also changes the kind that Step
// reads once all is sent. The deadline for reading gives way here to a fresh one for sending.
void WebExchange::Answer(Clock::time_point now) {
  HttpAnswer& a = reader_.Answer();
  if (a.kind == HttpAnswer::Kind::kUpgrade && refuseUpgrades_) {
    a = Refusal(503, "the node has its caller");
  }
  Log(a, peer_);
  out_ = std::move(a.response);
  state_ = State::kWriting;
  deadline_ = now + kSendLimit;
}

void WebExchange::Finish() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  state_ = State::kDone;
}

// Hands the descriptor to whoever calls, who must close it; with fd_ at -1 the destructor leaves
// it alone. Meant for the upgraded state, and only once, as rest is moved out.
int WebExchange::Take(std::string& rest) {
  rest = std::move(reader_.Answer().rest);
  const int fd = fd_;
  fd_ = -1;
  state_ = State::kDone;
  return fd;
}

// Owns fd from the start: every return but the last closes it through x. A result of -1 with error
// empty means the connection was answered or dropped without an upgrade, which is no failure.
int ExchangeOne(int fd, const WebSite& site, std::string& rest, std::string& error) {
  WebExchange x(fd, PeerOf(fd), site, WebExchange::Clock::now());
  PollSet set;
  while (x.state() == WebExchange::State::kReading || x.state() == WebExchange::State::kWriting) {
    if (error = Interrupted(); !error.empty()) return -1;
    set.Clear();
    short got = 0;
    set.Add(x.fd(), x.Events(), [&](short ev) { got = ev; });
    WatchSignals(set);
    set.SoonerAt(x.Deadline(), WebExchange::Clock::now());
    if (!set.Wait()) {
      error = std::string("cannot wait for the request: ") + std::strerror(errno);
      return -1;
    }
    set.Dispatch();
    x.Step(got, WebExchange::Clock::now());
  }
  if (x.state() != WebExchange::State::kUpgraded) return -1;
  return x.Take(rest);
}

// Returns the caller's descriptor, now owned by whoever called, or -1 with error set. The listener
// stays open, but non-blocking, as the accept loop below runs until nothing is pending.
int WaitForWebCaller(int listenFd, const WebSite& site, std::string& rest, std::string& error) {
  using Clock = WebExchange::Clock;
  fcntl(listenFd, F_SETFL, fcntl(listenFd, F_GETFL) | O_NONBLOCK);
  std::vector<std::unique_ptr<WebExchange>> open;
  std::vector<short> got;
  int caller = -1;
  Clock::time_point finishBy{}, acceptAfter{};
  PollSet set;
  for (;;) {
    if (caller < 0) {
      if (error = Interrupted(); !error.empty()) return -1;
    } else if (open.empty() || Clock::now() >= finishBy) {
      return caller;  // the rest are dropped as the listener goes
    }
    set.Clear();
    // One slot for each open exchange, under the same index. The callbacks write through that
    // index, so open must not change between here and the Step loop; erasing and accepting come
    // after it.
    got.assign(open.size(), 0);
    const Clock::time_point now = Clock::now();
    // A listener that is not being accepted from is left out of the poll, as a pending connection
    // would otherwise wake it at once on every pass.
    const bool accepting = caller < 0 && open.size() < kMaxOpen && now >= acceptAfter;
    if (accepting) set.Add(listenFd, POLLIN, [](short) {});
    if (now < acceptAfter) set.SoonerAt(acceptAfter, now);
    for (std::size_t i = 0; i < open.size(); ++i) {
      set.Add(open[i]->fd(), open[i]->Events(), [&got, i](short ev) { got[i] = ev; });
      set.SoonerAt(open[i]->Deadline(), now);
    }
    if (caller >= 0) set.SoonerAt(finishBy, now);
    WatchSignals(set);
    if (!set.Wait()) {
      error = std::string("cannot wait for the caller: ") + std::strerror(errno);
      if (caller >= 0) close(caller);
      return -1;
    }
    set.Dispatch();
    const Clock::time_point then = Clock::now();
    for (std::size_t i = 0; i < open.size(); ++i) open[i]->Step(got[i], then);
    // The first upgraded exchange becomes the caller. Take leaves it done, so the erase below
    // removes it without closing the caller's socket.
    for (auto& x : open) {
      if (x->state() != WebExchange::State::kUpgraded || caller >= 0) continue;
      HostLog("caller connected from " + x->peer() + " (WebSocket)");
      caller = x->Take(rest);
      finishBy = then + kFinishPages;
      for (auto& other : open) other->RefuseUpgrades();
    }
    std::erase_if(open, [](const auto& x) { return x->state() == WebExchange::State::kDone; });
    // Takes what is pending up to the limit: with 30 open, at most two more. Their first step
    // comes in the next pass, once they have been polled.
    while (accepting && open.size() < kMaxOpen) {
      const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // These errors mean the listener itself is unusable, so trying again could not help.
        if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) {
          error = std::string("cannot accept a connection: ") + std::strerror(errno);
          if (caller >= 0) close(caller);
          return -1;
        }
        // Out of descriptors or memory for now: those open go on, and the
        // listener waits a moment.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
          HostLog(std::string("web: cannot accept a connection: ") + std::strerror(errno));
          acceptAfter = then + std::chrono::milliseconds(100);
        }
        break;
      }
      open.push_back(std::make_unique<WebExchange>(fd, PeerOf(fd), site, then));
    }
  }
}

}  // namespace host

namespace host {

// Ends in one of three ways: a line, a null pointer with error set, or the end of the process when
// the connection brought no caller.
std::shared_ptr<HostLine> OpenWebFdLine(int fd, std::string& error) {
  std::string rest;
  const int caller = ExchangeOne(fd, DoorSite(), rest, error);
  if (caller >= 0) {
    HostLog("caller connected from " + PeerOf(caller) + " (WebSocket)");
    auto line = ServeWebConnection(caller, std::move(rest));
    if (!line) error = "cannot set up the caller's line";
    return line;
  }
  if (!error.empty()) return nullptr;
  // The connection was for the page only: no door runs for it.
  HostLog("end: exit code 0, the connection was for the page only (no session)");
  HostLogClose();
  std::exit(0);
}

// rest becomes the line's first input; without it, whatever the browser sent right behind its
// request would be lost.
std::shared_ptr<HostLine> ServeWebConnection(int fd, std::string rest) {
  return ServeConnection(fd, "web", WebChain(), std::move(rest));
}

// The listener is closed whatever the wait brought, and before the line starts, so one call serves
// at most one caller.
std::shared_ptr<HostLine> ServeWeb(int listenFd, std::string& error) {
  std::string rest;
  const int caller = WaitForWebCaller(listenFd, DoorSite(), rest, error);
  close(listenFd);
  if (caller < 0) return nullptr;
  auto line = ServeWebConnection(caller, std::move(rest));
  if (!line) error = "cannot set up the caller's line";
  return line;
}

}  // namespace host

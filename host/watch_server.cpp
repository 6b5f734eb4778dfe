#include "host/watch_server.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/sysop_console.h"
#include "host/watch_protocol.h"
#include "pc/spare_descriptor.h"

namespace host {
namespace {

// The socket the signal-safe removal may unlink: its path and the inode
// bound there, so that a socket another node put there later stays.
char gWatchPath[sizeof(sockaddr_un::sun_path)];
dev_t gWatchDev;
ino_t gWatchIno;
volatile sig_atomic_t gWatchArmed = 0;

std::string Why(const std::string& path, const std::string& what) { return path + ": " + what + "; not watching"; }
std::string Errno(const std::string& path, const char* doing) {
  return Why(path, std::string(doing) + ": " + std::strerror(errno));
}

bool Address(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  // An equal size is refused too, since a zero byte must remain as terminator: with Linux's 108
  // bytes the longest path is 107.
  if (path.empty() || path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

// What listens at an existing socket: 1 a live one, 0 nothing (stale), -1
// cannot tell (errno says why).
int Probe(const sockaddr_un& a) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int r = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  // close may change errno, which Open still prints when the answer is -1.
  const int err = errno;
  close(fd);
  errno = err;
  if (r == 0 || err == EAGAIN || err == EINPROGRESS) return 1;  // a full backlog is live too
  if (err == ECONNREFUSED) return 0;
  return -1;
}

}  // namespace

void RemoveWatchSocket() {
  if (!gWatchArmed) return;
  gWatchArmed = 0;
  struct stat st;
  if (lstat(gWatchPath, &st) == 0 && st.st_dev == gWatchDev && st.st_ino == gWatchIno) unlink(gWatchPath);
}

// One connected watcher. The first sent bytes of out are already with the kernel and the rest
// still wait; wantOut mirrors whether epoll is asked for EPOLLOUT on fd.
struct WatchServer::Peer {
  int fd = -1;
  watch::PeerInput in;
  std::string out;
  std::size_t sent = 0;
  bool wantOut = false;
};

std::unique_ptr<WatchServer> WatchServer::Open(const std::string& path, std::string& error, WatchLimits limits) {
  sockaddr_un a;
  if (!Address(path, a)) {
    error = Why(path, path.empty() ? "no path" : "path too long for a socket");
    return nullptr;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = Errno(path, "socket");
    return nullptr;
  }
  auto fail = [&](std::string why) -> std::unique_ptr<WatchServer> {
    close(fd);
    error = std::move(why);
    return nullptr;
  };
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EADDRINUSE) return fail(Errno(path, "cannot create the socket"));
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return fail(Errno(path, "cannot look at it"));
    if (!S_ISSOCK(st.st_mode)) return fail(Why(path, "exists and is not a socket"));
    const int live = Probe(a);
    if (live == 1) return fail(Why(path, "another door is watched there"));
    if (live < 0) return fail(Errno(path, "cannot tell whether another door is watched there"));
    // Nobody listens: the socket of a door that ended without removing it.
    if (unlink(path.c_str()) != 0) return fail(Errno(path, "cannot remove the stale socket"));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
      return fail(Errno(path, "cannot create the socket"));
  }
  // No connection is accepted before the mode is set: connects before
  // listen are refused.
  struct stat st;
  if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0 || listen(fd, 16) != 0) {
    std::string why = Errno(path, "cannot set up the socket");
    unlink(path.c_str());
    return fail(why);
  }
  std::memcpy(gWatchPath, a.sun_path, sizeof gWatchPath);
  gWatchDev = st.st_dev;
  gWatchIno = st.st_ino;
  gWatchArmed = 1;
  // Watchers may use up the descriptors; the door's last writes keep one.
  pc::HoldSpareDescriptor();
  std::unique_ptr<WatchServer> server(new WatchServer(path, fd, limits));
  server->dev_ = st.st_dev;
  server->ino_ = st.st_ino;
  if (server->epoll_ < 0 || server->timer_ < 0) {
    error = Errno(path, "cannot wait on the socket");
    return nullptr;  // the destructor removes the socket
  }
  return server;
}

WatchServer::WatchServer(std::string path, int listenFd, WatchLimits limits)
    : path_(std::move(path)), listen_(listenFd), limits_(limits) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  for (int fd : {listen_, timer_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ >= 0 && fd >= 0) epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
}

WatchServer::~WatchServer() {
  for (auto& p : peers_) close(p->fd);
  peers_.clear();
  // The globals describe the server opened last, so one opened earlier at another path goes by its
  // own dev_ and ino_.
  if (gWatchArmed && path_ == gWatchPath) {
    RemoveWatchSocket();
  } else {
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) unlink(path_.c_str());
  }
  for (int fd : {listen_, epoll_, timer_})
    if (fd >= 0) close(fd);
}

std::size_t WatchServer::Watchers() const { return peers_.size(); }

void WatchServer::OnIdle() {
  epoll_event evs[32];
  // The zero timeout makes this a poll, and an error gives -1, which skips the loop. Events past
  // 32 stay pending for the next call, as epoll is level-triggered here.
  const int n = epoll_wait(epoll_, evs, 32, 0);
  for (int i = 0; i < n; ++i) {
    const int fd = evs[i].data.fd;
    if (fd == listen_) {
      Accept();
      continue;
    }
    if (fd == timer_) {
      uint64_t expiries;
      // The timer stays readable until it is read, and would wake the idle wait again and again.
      ssize_t r = read(timer_, &expiries, sizeof expiries);
      (void)r;
      timerArmed_ = false;
      continue;
    }
    auto it = std::find_if(peers_.begin(), peers_.end(), [&](const auto& p) { return p->fd == fd; });
    if (it == peers_.end()) continue;
    Peer& p = **it;
    if (evs[i].events & EPOLLOUT) Flush(p);
    // Flush may have dropped it.
    if ((evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) &&
        std::any_of(peers_.begin(), peers_.end(), [&](const auto& q) { return q->fd == fd; }))
      ReadFrom(p);
  }
  SendScreen();
}

namespace {

// A watcher turned away: told why in one message, then closed. The socket
// is new and empty, so the few bytes go at once or not at all.
void Refuse(int fd, const std::string& why) {
  const std::string m = watch::RefusalMessage(why);
  ssize_t r = send(fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)r;
  close(fd);
}

}  // namespace

void WatchServer::Accept() {
  for (;;) {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && pc::OutOfDescriptors(errno)) {
      // The connection would stay in the backlog and the socket readable,
      // so the idle wait would never sleep: take it with the spare and
      // turn it away. Without a spare, stop listening until a watcher goes.
      // (EMFILE comes before the backlog is looked at: it may be empty.)
      if (pc::ReleaseSpareDescriptor()) {
        fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        const int err = errno;
        if (fd >= 0) Refuse(fd, "the door is out of descriptors");
        pc::TakeBackSpareDescriptor();
        if (fd >= 0 || err == EINTR || err == ECONNABORTED) continue;
        if (!pc::OutOfDescriptors(err)) return;  // EAGAIN: nobody else is waiting
      }
      if (!listenPaused_ && epoll_ctl(epoll_, EPOLL_CTL_DEL, listen_, nullptr) == 0) listenPaused_ = true;
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: nobody else is waiting
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != geteuid() && cred.uid != 0)) {
      close(fd);
      continue;
    }
    if (peers_.size() >= limits_.maxWatchers) {
      Refuse(fd, "already " + std::to_string(limits_.maxWatchers) + " watchers, the most a door takes");
      continue;
    }
    auto p = std::make_unique<Peer>();
    p->fd = fd;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      close(fd);
      continue;
    }
    p->out = watch::HelloMessage();
    // A new watcher sees the screen at once, not at its next change.
    if (machine_) {
      CaptureScreen(*machine_, scratch_);
      p->out += watch::FrameMessage(scratch_);
      if (peers_.empty() || !sentAny_) {
        std::swap(sent_, scratch_);
        sentAny_ = true;
      }
    }
    peers_.push_back(std::move(p));
    Flush(*peers_.back());
  }
}

void WatchServer::ReadFrom(Peer& p) {
  std::vector<PcKey> keys;
  bool ok = true;
  // A bounded share per idle: a watcher that floods keys cannot hold the door.
  for (int round = 0; round < 4 && ok; ++round) {
    char buf[4096];
    // Four rounds of 4096 bytes take at most 16384 per call; what is left keeps the socket
    // readable for the next one.
    const ssize_t n = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      ok = false;  // gone, in the middle of a message or not
      break;
    }
    ok = p.in.Feed(std::string_view(buf, static_cast<std::size_t>(n)), keys);
  }
  // Keys that came before a protocol fault or a hang-up still count, so they are pressed before
  // the drop.
  if (machine_) PressSysopKeys(*machine_, keys, "watcher key");
  if (!ok) Drop(p.fd);
}

void WatchServer::Flush(Peer& p) {
  while (p.sent < p.out.size()) {
    const ssize_t n = send(p.fd, p.out.data() + p.sent, p.out.size() - p.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      Drop(p.fd);
      return;
    }
    p.sent += static_cast<std::size_t>(n);
  }
  const bool more = p.sent < p.out.size();
  if (!more) {
    p.out.clear();
    p.sent = 0;
  } else if (p.sent > 0 && p.sent * 2 >= p.out.size()) {
    p.out.erase(0, p.sent);
    p.sent = 0;
  }
  if (more && p.out.size() - p.sent > limits_.queueBound) {
    Drop(p.fd);  // it has stopped reading
    return;
  }
  // EPOLLOUT is asked for just while output waits; a socket with room is writable and would
  // otherwise keep the idle wait from sleeping.
  if (more != p.wantOut) {
    epoll_event ev{};
    ev.events = EPOLLIN | (more ? uint32_t{EPOLLOUT} : 0u);
    ev.data.fd = p.fd;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, p.fd, &ev);
    p.wantOut = more;
  }
}

void WatchServer::Drop(int fd) {
  auto it = std::find_if(peers_.begin(), peers_.end(), [&](const auto& p) { return p->fd == fd; });
  if (it == peers_.end()) return;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  peers_.erase(it);
  pc::TakeBackSpareDescriptor();
  if (listenPaused_) {
    // A descriptor is free again: listen again.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &ev) == 0) listenPaused_ = false;
  }
}

void WatchServer::SendScreen() {
  if (!machine_ || peers_.empty()) return;
  CaptureScreen(*machine_, scratch_);
  if (sentAny_ && SameScreen(scratch_, sent_)) return;
  const auto now = std::chrono::steady_clock::now();
  const auto wait = lastFrame_ + limits_.interval - now;
  // With the 16 ms interval and a frame sent 10 ms ago, wait is 6 ms and the timer gets 6000000
  // ns. A wait of zero must not get that far, since a zero time disarms a timerfd.
  if (sentAny_ && wait > decltype(wait)::zero()) {
    // Too soon: the change goes out when the interval is over.
    if (!timerArmed_) {
      itimerspec t{};
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      t.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
      t.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
      timerArmed_ = timerfd_settime(timer_, 0, &t, nullptr) == 0;
    }
    // sent_ is left alone, so when the timer wakes OnIdle the screen is compared afresh and sent
    // as it is by then.
    return;
  }
  std::swap(sent_, scratch_);
  sentAny_ = true;
  lastFrame_ = now;
  const std::string frame = watch::FrameMessage(sent_);
  // Flush may drop a peer; go by descriptor.
  std::vector<int> fds;
  for (auto& p : peers_) fds.push_back(p->fd);
  for (int fd : fds) {
    auto it = std::find_if(peers_.begin(), peers_.end(), [&](const auto& p) { return p->fd == fd; });
    if (it == peers_.end()) continue;
    (*it)->out += frame;
    Flush(**it);
  }
}

}  // namespace host

/*
 * Blocks the door's loop in poll on an eventfd, the participants' descriptors and the nearest
 * deadline, with the participants' idle work run before and after. Wake and WakeFromSignal write
 * to the eventfd, whose counter keeps a wake that comes before the poll.
 */
#include "host/idler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace host {

namespace {
std::atomic<int> g_signalWakeFd{-1};

void Signal(int fd) {
  uint64_t one = 1;
  ssize_t n = write(fd, &one, sizeof one);
  (void)n;
}
}  // namespace

HostIdler::HostIdler() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) { g_signalWakeFd.store(wakeFd_); }

HostIdler::~HostIdler() {
  // Clears the global only if it still holds this idler's descriptor, so a newer idler stays
  // reachable from signals.
  int self = wakeFd_;
  g_signalWakeFd.compare_exchange_strong(self, -1);
  if (wakeFd_ >= 0) close(wakeFd_);
}

void HostIdler::WakeFromSignal() {
  const int fd = g_signalWakeFd.load();
  if (fd >= 0) Signal(fd);
}

void HostIdler::Add(IdleParticipant* p) {
  std::lock_guard lock(mu_);
  participants_.push_back(p);
}

void HostIdler::Remove(IdleParticipant* p) {
  std::lock_guard lock(mu_);
  std::erase(participants_, p);
}

void HostIdler::Wake() { Signal(wakeFd_); }

void HostIdler::Idle(uint32_t maxMs) {
  ++idles_;
  // A copy, so the lock is free while OnIdle runs and may call Add or Remove.
  std::vector<IdleParticipant*> ps;
  {
    std::lock_guard lock(mu_);
    ps = participants_;
  }
  // Flush and redraw first, so nothing the door wrote waits out the sleep.
  for (auto* p : ps) p->OnIdle();
  std::vector<pollfd> fds;
  fds.push_back({wakeFd_, POLLIN, 0});
  uint32_t until = maxMs;
  for (auto* p : ps) {
    int fd = p->WaitFd();
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    until = std::min(until, p->DueInMs());
  }
  const int timeout = until == pc::kIdleForever ? -1 : static_cast<int>(std::min<uint32_t>(until, INT32_MAX));
  int r = poll(fds.data(), fds.size(), timeout);
  if (r > 0 && (fds[0].revents & POLLIN)) {
    // One read resets the counter, however many wakes came; left unread, it would end the next
    // poll at once.
    uint64_t v;
    ssize_t n = read(wakeFd_, &v, sizeof v);
    (void)n;
  }
  for (auto* p : ps) p->OnIdle();
}

void HostIdler::RunParticipants() {
  std::vector<IdleParticipant*> ps;
  {
    std::lock_guard lock(mu_);
    ps = participants_;
  }
  for (auto* p : ps) p->OnIdle();
}

}  // namespace host

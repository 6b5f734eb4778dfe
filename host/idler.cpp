#include "host/idler.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace host {

namespace {

// Written once, before any handler that reads them is in place.
int g_signalFds[3] = {-1, -1, -1};
bool g_hungUp = false;

int FdOf(HostSignal s) { return g_signalFds[static_cast<int>(s)]; }

void Drain(int fd) {
  uint64_t v;
  ssize_t n = read(fd, &v, sizeof v);
  (void)n;
}

// A descriptor that reported in the wait: termination and wake-ups are
// taken, a hang-up is noted and its descriptor left readable, for the
// waits that look at it later.
void Took(HostSignal s) {
  switch (s) {
    case HostSignal::kWake: Drain(FdOf(s)); break;
    case HostSignal::kTerminate:
      Drain(FdOf(s));
      pc::RequestTermination();
      break;
    case HostSignal::kHangUp: g_hungUp = true; break;
  }
}

constexpr HostSignal kSignals[] = {HostSignal::kWake, HostSignal::kTerminate, HostSignal::kHangUp};

}  // namespace

void MakeSignalFds() {
  static bool once = [] {
    // A forked child's signals are its own: descriptors of its own, so that
    // they do not reach the parent's waits.
    pthread_atfork(nullptr, nullptr, [] {
      for (int& fd : g_signalFds) {
        if (fd < 0) continue;
        close(fd);
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      }
    });
    return true;
  }();
  (void)once;
  for (int& fd : g_signalFds)
    if (fd < 0) fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void PostEvent(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t n = write(fd, &one, sizeof one);
  (void)n;
}

void PostSignal(HostSignal s) { PostEvent(FdOf(s)); }

int SignalFd(HostSignal s) {
  MakeSignalFds();
  return FdOf(s);
}

void TakeSignals() {
  MakeSignalFds();
  pollfd p[3];
  for (int i = 0; i < 3; ++i) p[i] = {g_signalFds[i], POLLIN, 0};
  if (poll(p, 3, 0) <= 0) return;
  for (int i = 0; i < 3; ++i)
    if (p[i].revents & POLLIN) Took(kSignals[i]);
}

bool HungUpBySignal() { return g_hungUp; }

HostIdler::HostIdler() { MakeSignalFds(); }

void HostIdler::WakeFromSignal() { PostSignal(HostSignal::kWake); }

void HostIdler::Add(IdleParticipant* p) { participants_.push_back(p); }

void HostIdler::Remove(IdleParticipant* p) { std::erase(participants_, p); }

void HostIdler::LookNow() {
  for (auto* p : participants_) p->OnLook();
}

void HostIdler::Idle(uint32_t maxMs) {
  ++idles_;
  // A participant may leave while the wait runs its work.
  const std::vector<IdleParticipant*> ps = participants_;
  // Flush and redraw first, so nothing the door wrote waits out the sleep.
  for (auto* p : ps) p->OnIdle();
  std::vector<pollfd>& fds = fds_;
  fds.clear();
  for (HostSignal s : kSignals)
    if (s != HostSignal::kHangUp || !g_hungUp) fds.push_back({FdOf(s), POLLIN, 0});
  const std::size_t signalFds = fds.size();
  std::vector<std::size_t> from(ps.size() + 1);
  uint32_t until = woken_ ? 0 : maxMs;
  woken_ = false;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    from[i] = fds.size();
    ps[i]->AddWaits(fds);
    until = std::min(until, ps[i]->DueInMs());
  }
  from[ps.size()] = fds.size();
  const int timeout = until == pc::kIdleForever ? -1 : static_cast<int>(std::min<uint32_t>(until, INT32_MAX));
  // What OnReady may add must not move the array it reads: a copy.
  std::vector<pollfd> ready;
  if (poll(fds.data(), fds.size(), timeout) > 0) {
    ready = fds;
    for (std::size_t i = 0; i < signalFds; ++i)
      if (ready[i].revents & POLLIN) Took(kSignals[i]);
    for (std::size_t i = 0; i < ps.size(); ++i)
      if (from[i + 1] > from[i]) ps[i]->OnReady(ready.data() + from[i], from[i + 1] - from[i]);
  }
  for (auto* p : ps) p->OnIdle();
  // What woke the door in here this wait has ended already.
  woken_ = false;
}

void HostIdler::RunParticipants() {
  const std::vector<IdleParticipant*> ps = participants_;
  for (auto* p : ps) p->OnIdle();
}

}  // namespace host

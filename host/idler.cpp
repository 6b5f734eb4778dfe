#include "host/idler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace host {

HostIdler::HostIdler() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

HostIdler::~HostIdler() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

void HostIdler::Add(IdleParticipant* p) {
  std::lock_guard lock(mu_);
  participants_.push_back(p);
}

void HostIdler::Remove(IdleParticipant* p) {
  std::lock_guard lock(mu_);
  std::erase(participants_, p);
}

void HostIdler::Wake() {
  uint64_t one = 1;
  ssize_t n = write(wakeFd_, &one, sizeof one);
  (void)n;
}

void HostIdler::Idle(uint32_t maxMs) {
  std::vector<IdleParticipant*> ps;
  {
    std::lock_guard lock(mu_);
    ps = participants_;
  }
  // Flush and redraw first, so nothing the door wrote waits out the sleep.
  for (auto* p : ps) p->OnIdle();
  std::vector<pollfd> fds;
  fds.push_back({wakeFd_, POLLIN, 0});
  for (auto* p : ps) {
    int fd = p->WaitFd();
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  }
  int r = poll(fds.data(), fds.size(), static_cast<int>(maxMs));
  if (r > 0 && (fds[0].revents & POLLIN)) {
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

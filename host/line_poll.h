// The line thread's wait: the descriptors of this pass, each with what to do
// when it reports, and the earliest deadline.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <vector>

namespace host {

class PollSet {
 public:
  using Clock = std::chrono::steady_clock;
  // Gets the descriptor's revents; the small lambdas the line passes
  // (capturing `this`) are held without an allocation.
  using Handler = std::function<void(short revents)>;

  void Clear() {
    fds_.clear();
    on_.clear();
    timeout_ = -1;
  }
  void Add(int fd, short events, Handler on) {
    fds_.push_back({fd, events, 0});
    on_.push_back(std::move(on));
  }
  // The wait ends after `ms` at most (negative: no deadline of its own).
  void Sooner(int ms) {
    if (ms >= 0 && (timeout_ < 0 || ms < timeout_)) timeout_ = ms;
  }
  // max(): no deadline.
  void SoonerAt(Clock::time_point at, Clock::time_point now) {
    if (at != Clock::time_point::max()) Sooner(MsUntil(at, now));
  }
  // False when the wait failed for good; a timeout or a signal is a pass
  // with nothing to dispatch.
  bool Wait() {
    ready_ = poll(fds_.data(), fds_.size(), timeout_);
    if (ready_ >= 0) return true;
    ready_ = 0;
    return errno == EINTR;
  }
  // Each descriptor that reported, in the order they were added.
  void Dispatch() {
    if (ready_ <= 0) return;
    for (std::size_t i = 0; i < fds_.size(); ++i)
      if (fds_[i].revents) on_[i](fds_[i].revents);
  }

  static int MsUntil(Clock::time_point t, Clock::time_point now) {
    if (t <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(t - now).count());
  }

 private:
  std::vector<pollfd> fds_;
  std::vector<Handler> on_;
  int timeout_ = -1;
  int ready_ = 0;
};

}  // namespace host

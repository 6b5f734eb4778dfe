// A caller's line whose far end is another thread, as a socket's is: what
// that thread types waits in an inbox until the door's idle wait takes it
// in, as a socket's bytes wait in the kernel; what the door sends and the
// modem lines pass under a lock. For the door run on a thread of its own
// (pc::Machine and everything on it stay on that thread).
#pragma once

#include <sys/eventfd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "host/line_host.h"

namespace support {

class WireLine : public host::HostLine {
 public:
  explicit WireLine(std::size_t capacity = 4096);
  ~WireLine() override;

  // --- The far side, from any thread ---
  // Bytes from the caller; gives the number the inbox took.
  std::size_t Type(const std::string& bytes);
  void SetCts(bool on);
  std::string Sent() const;
  // What waits for the door: in the inbox and, as of its last idle wait, in
  // the line's queue.
  std::size_t Waiting() const;

  // --- The door's side ---
  void Transmit(uint8_t b) override;
  bool Dcd() override { return true; }
  bool Ri() override { return false; }
  bool Cts() override;
  void AttachIdler(std::shared_ptr<host::HostIdler> idler) override;
  void AddWaits(std::vector<pollfd>& fds) override { fds.push_back({eventFd_, POLLIN, 0}); }
  void OnReady(const pollfd* fds, std::size_t n) override;
  void OnIdle() override { TakeIn(); }

 private:
  void TakeIn();

  const std::size_t capacity_;
  const int eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  mutable std::mutex mu_;
  std::string inbox_, sent_;
  bool cts_ = true;
  bool lastCts_ = true;  // the door's
  std::atomic<std::size_t> queued_{0};
  std::shared_ptr<host::HostIdler> idler_;
};

}  // namespace support

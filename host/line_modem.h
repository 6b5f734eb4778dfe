// The modem lines of a serial device, which the kernel gives no descriptor
// to wait on: a small thread looks at them every few milliseconds and, when
// they changed, posts an event that the idle wait watches. It shares nothing
// with the door's thread but that event: the door reads the lines itself.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace host {

class ModemWatch {
 public:
  // readLines gives the lines as one number (any change is a change); it
  // runs on the watch's thread only.
  ModemWatch(std::function<int()> readLines, std::chrono::milliseconds every);
  ~ModemWatch();
  ModemWatch(const ModemWatch&) = delete;
  ModemWatch& operator=(const ModemWatch&) = delete;

  // Readable once the lines changed, until Take.
  int EventFd() const { return eventFd_; }
  void Take();

 private:
  void Run(std::chrono::milliseconds every);

  std::function<int()> readLines_;
  int eventFd_ = -1, stopFd_ = -1;
  std::thread thread_;
};

}  // namespace host

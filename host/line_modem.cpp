/*
 * Polls the modem lines on a thread of its own and turns each difference between two looks into an
 * eventfd post.
 */
#include "host/line_modem.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "host/idler.h"

namespace host {

ModemWatch::ModemWatch(std::function<int()> readLines, std::chrono::milliseconds every)
    : readLines_(std::move(readLines)),
      eventFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      stopFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      thread_([this, every] { Run(every); }) {}

// Joins before closing, since Run still uses both descriptors until it returns.
ModemWatch::~ModemWatch() {
  PostEvent(stopFd_);
  thread_.join();
  close(stopFd_);
  close(eventFd_);
}

void ModemWatch::Take() {
  uint64_t v;
  ssize_t n = read(eventFd_, &v, sizeof v);
  (void)n;
}

void ModemWatch::Run(std::chrono::milliseconds every) {
  pthread_setname_np(pthread_self(), "modem lines");
  int last = readLines_();
  for (;;) {
    pollfd stop{stopFd_, POLLIN, 0};
    // Serves as both the pause and the stop check: 0 is a timeout, anything else, an error
    // included, ends the thread.
    if (poll(&stop, 1, static_cast<int>(every.count())) != 0) return;
    const int now = readLines_();
    if (now == last) continue;
    last = now;
    PostEvent(eventFd_);
  }
}

}  // namespace host

// The watch socket: a Unix socket at DOOR_WATCH where up to 16 watchers
// see the local screen and press the local keys. It lives in the door's idle
// wait and never makes the door wait for a watcher.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/idler.h"
#include "host/screen_render.h"
#include "pc/machine.h"

namespace host {

struct WatchLimits {
  // Frames are at least this far apart; changes in between are coalesced.
  std::chrono::milliseconds interval{16};
  // A watcher whose unsent output passes this (beyond what its socket
  // holds) has stopped reading and is dropped.
  std::size_t queueBound = 256 * 1024;
  // Watchers beyond this many are told so and closed: each costs a
  // descriptor, and a door must not run out of them.
  std::size_t maxWatchers = 16;
};

class WatchServer : public IdleParticipant {
 public:
  // Listens at path, mode 0600. A stale socket there is replaced; a live
  // one, anything that is not a socket, or a directory that cannot take the
  // socket gives null and the reason in error (the door runs on unwatched).
  static std::unique_ptr<WatchServer> Open(const std::string& path, std::string& error, WatchLimits limits = {});
  ~WatchServer() override;  // closes every watcher and removes the socket

  // The machine whose screen is shown and whose keyboard gets the keys.
  void Attach(pc::Machine& m) { machine_ = &m; }
  // Readable when a watcher connects or sends, a socket can take more of
  // its queue, or a coalesced frame is due.
  int WaitFd() override { return epoll_; }
  void OnIdle() override;

  std::size_t Watchers() const;
  const std::string& Path() const { return path_; }

 private:
  struct Peer;
  WatchServer(std::string path, int listenFd, WatchLimits limits);
  void Accept();
  void ReadFrom(Peer& p);
  void Flush(Peer& p);
  void Drop(int fd);
  void SendScreen();

  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int listen_ = -1;
  int epoll_ = -1;
  int timer_ = -1;
  WatchLimits limits_;
  pc::Machine* machine_ = nullptr;
  std::vector<std::unique_ptr<Peer>> peers_;
  ScreenImage sent_, scratch_;
  bool sentAny_ = false;
  bool timerArmed_ = false;
  bool listenPaused_ = false;  // out of descriptors: the socket is not waited on
  std::chrono::steady_clock::time_point lastFrame_{};
};

// Removes the socket of the open watch server, if it is still the one it
// bound. Async-signal-safe, for a fatal signal's handler; does nothing when
// no server is open.
void RemoveWatchSocket();

}  // namespace host

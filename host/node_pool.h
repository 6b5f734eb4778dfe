// Nodes that never collide: a node is a lock file held for the whole run,
// with POSIX record locks, so the kernel lets it go however the door ends
// and tells a second door which process holds it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace host {

struct NodeRange {
  int first = 0, last = 0;
};
// "3" or "1-8", within 1..kMaxNodeNumber; false and what it takes otherwise.
bool ParseNodeRange(const std::string& value, NodeRange& range, std::string& error);

class NodeLock {
 public:
  // Takes node `node` in `dir` (the lock file node<N>.lock, made when
  // missing). Null when another process holds it (`holder` its pid, 0 when
  // it could not be told) or when the file cannot be had (`error`).
  static std::unique_ptr<NodeLock> Take(const std::string& dir, int node, pid_t& holder, std::string& error);
  ~NodeLock();
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;
  int node() const { return node_; }

 private:
  NodeLock(int fd, int node) : fd_(fd), node_(node) {}
  int fd_;
  int node_;
};

// The first free node of the range. Null when every node is held (`busy`
// says which process holds each: "node 1 (process 123), ...") or a lock
// file cannot be had (`error`).
std::unique_ptr<NodeLock> TakeFirstFree(const std::string& dir, const NodeRange& range, std::string& busy,
                                        std::string& error);

}  // namespace host

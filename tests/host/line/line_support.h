// A line end over a real socket, with the far end in the test's hands, on a
// machine with the host's idler and clock and the kit's UART driver open on
// COM1.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "host/idler.h"
#include "host/line_factory.h"
#include "pc/machine.h"

namespace linetest {

// Reads what is there on fd for up to `ms`, until `enough` says so, the
// current machine idling meanwhile (its lines are served there) unless a
// caller's own thread reads.
std::string ReadUntil(int fd, int ms, const std::function<bool(const std::string&)>& enough, bool idle = true);
std::string ReadFor(int fd, int ms);
// What comes on fd while the door does nothing, until nothing came for `ms`.
std::string ReadWithoutIdling(int fd, int ms);
void SendAll(int fd, const std::string& bytes);
// Calls PcIdle until the condition holds or `ms` pass; gives the condition.
bool IdleUntil(int ms, const std::function<bool()>& cond);
std::string AllBytes();  // 0..255
// Strips the server's telnet offers from the front of what the peer got.
std::string WithoutOffers(const std::string& got);

// The driver a rig talks through: the kit's UART driver, or the machine's
// FOSSIL driver on COM1.
enum class Driver { kUart, kFossil };
inline void PrintTo(Driver d, std::ostream* os) { *os << (d == Driver::kUart ? "UART" : "FOSSIL"); }

// A machine of its own with COM1 on the line and the UART driver open
// around body, for a test that runs in a child process.
void WithMachine(const std::shared_ptr<host::HostLine>& line, const std::function<void()>& body);

class LineRig : public ::testing::Test {
 protected:
  ~LineRig() override;
  // A socket pair; the door's end becomes "fd:N" plus options.
  void Open(const std::string& options = "");
  // The machine and the driver, on an existing line.
  void Boot(std::shared_ptr<host::HostLine> line, Driver driver = Driver::kUart);

  int peer = -1;
  std::shared_ptr<host::HostLine> line;
  std::shared_ptr<host::HostIdler> idler;
  std::unique_ptr<pc::Machine> m;
};

}  // namespace linetest

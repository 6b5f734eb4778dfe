// A program's machine around one line, for the benchmarks and the thread
// tests that run a door's loop by hand: the host's idler and clock, COM1 on
// the line, the kit's UART driver open.
#pragma once

#include <cstdint>
#include <memory>

#include "host/idler.h"
#include "host/line_kinds.h"
#include "pc/machine.h"

namespace support {

struct LineMachine {
  std::shared_ptr<host::HostIdler> idler = std::make_shared<host::HostIdler>();
  std::unique_ptr<pc::Machine> m;

  LineMachine() = default;
  LineMachine(const LineMachine&) = delete;
  LineMachine& operator=(const LineMachine&) = delete;
  ~LineMachine() { Close(); }

  void Open(const std::shared_ptr<host::HostLine>& line, int32_t speed);
  void Close();
};

// A client socket connected to 127.0.0.1:port with Nagle off; -1 if the
// connection failed.
int ConnectLoopback(int port);

}  // namespace support

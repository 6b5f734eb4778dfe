// A machine with a test line on COM1, and a recorder for interrupt handlers
// (handlers are plain functions, so what they see goes into globals).
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/uart8250.h"
#include "tests/support/test_line.h"

namespace serial_test {

struct HandlerLog {
  std::atomic<int> calls{0};
  std::atomic<bool> acknowledge{true};  // write the EOI, as a driver does
  std::vector<uint8_t> bytes;           // RBR as the handler read it
  std::vector<std::thread::id> threads;
  std::vector<uint8_t> inServiceSeen;
  std::mutex mu;
  uint16_t base = 0x3F8;
  void Reset() {
    calls = 0;
    acknowledge = true;
    bytes.clear();
    threads.clear();
    inServiceSeen.clear();
  }
};
extern HandlerLog gLog;

// Reads RBR of gLog.base and acknowledges the PIC.
void ReadingHandler();
// Only counts and acknowledges.
void CountingHandler();

class SerialMachine : public ::testing::Test {
 protected:
  static pc::MachineConfig Config(std::shared_ptr<pc::TestLine> line) {
    pc::MachineConfig c;
    c.com[0] = std::move(line);
    return c;
  }
  SerialMachine() : line(std::make_shared<pc::TestLine>()), m(Config(line)) { gLog.Reset(); }

  // Opens COM1's receive interrupt the way a driver does.
  void ListenOnCom1(pc::InterruptHandler h = ReadingHandler) {
    pc::SetIntVec(0x0C, h);
    pc::IoWrite(0x21, pc::IoRead(0x21) & ~0x10);
    pc::IoWrite(0x3F9, pc::uart::kIerRxData);
    pc::IoWrite(0x3FC, pc::uart::kMcrDtr | pc::uart::kMcrRts | pc::uart::kMcrOut2);
  }

  std::shared_ptr<pc::TestLine> line;
  pc::Machine m;
};

}  // namespace serial_test

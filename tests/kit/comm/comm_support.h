// The kit's serial drivers on a fresh PC: a test line on COM1, the node's
// port settings, and a spy on the I/O ports.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "kit/comm/uart.h"
#include "kit/records/records.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_line.h"

namespace commtest {

struct Access {
  uint16_t port;
  bool write;
  uint8_t value;
  bool flagClear;  // the interrupt flag was clear at the access
  bool operator==(const Access&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Access& a);
inline Access R(uint16_t port, uint8_t value, bool cli = false) { return {port, false, value, cli}; }
inline Access W(uint16_t port, uint8_t value, bool cli = false) { return {port, true, value, cli}; }

// Sits over a range of ports, records every access and passes it on to the
// device underneath (or to nothing).
class PortSpy : public pc::IoDevice {
 public:
  PortSpy(pc::Machine& m, uint16_t base, uint16_t count, pc::IoDevice* under);
  ~PortSpy() override;
  uint8_t IoRead(uint16_t offset) override;
  void IoWrite(uint16_t offset, uint8_t value) override;
  std::vector<Access> accesses;
  int Count(uint16_t port, bool write) const;
  std::vector<uint8_t> Writes(uint16_t port) const;

 private:
  pc::Machine& m_;
  uint16_t base_;
  pc::IoDevice* under_;
};

class CommTest : public ::testing::Test {
 protected:
  CommTest();
  ~CommTest() override;

  pc::MachineConfig Config();
  pc::TestClock& clock() { return static_cast<pc::TestClock&>(m->clock()); }
  pc::TestIdler& idler() { return static_cast<pc::TestIdler&>(m->idler()); }
  std::array<pc::InterruptHandler, 256> Vectors();

  // Port settings of a remote node on COM1.
  void UartNode(int32_t speed = 2400);
  void FossilNode(int32_t speed = 2400);
  void OpenCom1(int32_t speed = 2400, uint8_t data = 8, uint8_t parity = 'N', uint8_t stop = 1);

  std::shared_ptr<pc::TestLine> line = std::make_shared<pc::TestLine>();
  bool fossilLoaded = true;
  std::unique_ptr<pc::Machine> m;
  void Rebuild();  // a new machine with the settings above
};

}  // namespace commtest

// The first 8259 interrupt controller: mask register at 21h, commands at 20h.
#pragma once

#include <cstdint>

#include "pc/io_bus.h"

namespace pc {

class Machine;

class Pic8259 : public IoDevice {
 public:
  explicit Pic8259(Machine& m);
  uint8_t IoRead(uint16_t offset) override;
  void IoWrite(uint16_t offset, uint8_t value) override;
  // A device's interrupt line changed level (IRQ 0..7).
  void SetIrqLine(int irq, bool high);

 private:
  Machine& machine_;
};

}  // namespace pc

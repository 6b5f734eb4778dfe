// Interrupt 14h: the FOSSIL driver when it is loaded, the plain BIOS serial
// service otherwise.
#pragma once

#include "pc/registers.h"

namespace pc {

class Machine;

class SerialBios {
 public:
  explicit SerialBios(Machine& m);
  void Int14(Registers& regs);

 private:
  Machine& machine_;
};

}  // namespace pc

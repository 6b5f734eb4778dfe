#include "pc/uart8250.h"

#include "pc/machine.h"

namespace pc {
Uart8250::Uart8250(Machine& m, int comNumber) : machine_(m), com_(comNumber) {}
uint8_t Uart8250::IoRead(uint16_t) { return 0xFF; }
void Uart8250::IoWrite(uint16_t, uint8_t) {}
}  // namespace pc

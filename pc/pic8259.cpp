#include "pc/pic8259.h"

#include "pc/machine.h"

namespace pc {
Pic8259::Pic8259(Machine& m) : machine_(m) { m.io().Map(0x20, 2, this); }
uint8_t Pic8259::IoRead(uint16_t) { return 0; }
void Pic8259::IoWrite(uint16_t, uint8_t) {}
void Pic8259::SetIrqLine(int, bool) {}
}  // namespace pc

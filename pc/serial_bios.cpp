#include "pc/serial_bios.h"

namespace pc {
SerialBios::SerialBios(Machine& m) : machine_(m) {}
void SerialBios::Int14(Registers&) {}
}  // namespace pc

/*
 * Forwards byte reads, writes and pointers to the current machine's memory; a machine must exist
 * by then.
 */
#include "pc/memory.h"

#include "pc/machine.h"

namespace pc {

uint8_t MemRead(uint16_t seg, uint16_t off) { return Current().memory().Read(seg, off); }
void MemWrite(uint16_t seg, uint16_t off, uint8_t v) { Current().memory().Write(seg, off, v); }
uint8_t* MemPtr(uint16_t seg, uint16_t off) { return Current().memory().Ptr(seg, off); }

}  // namespace pc

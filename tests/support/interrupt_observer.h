// Sees every call of a software interrupt and its answer: hooks the
// machine's service for it, as a resident program would, and calls on the
// service it found.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/machine.h"
#include "pc/registers.h"

namespace support {

using InterruptObserver = std::function<void(const pc::Registers& in, const pc::Registers& out)>;

// A second observer of the same interrupt replaces the first.
void ObserveInterrupt(pc::Machine& machine, uint8_t number, InterruptObserver observer);

}  // namespace support

/*
 * Wraps the service installed for an interrupt in a functor that runs it, then shows the observer
 * the registers from before and after the call.
 */
#include "tests/support/interrupt_observer.h"

#include <utility>

namespace support {

namespace {

struct Observed {
  pc::Machine::Service service;
  InterruptObserver observer;
  void operator()(pc::Registers& regs) const {
    // Copied first, because the service answers in the same registers.
    const pc::Registers in = regs;
    if (service) service(regs);
    observer(in, regs);
  }
};

}  // namespace

void ObserveInterrupt(pc::Machine& machine, uint8_t number, InterruptObserver observer) {
  pc::Machine::Service service = machine.GetService(number);
  // An earlier wrapper is peeled off here, so wrappers do not nest.
  if (const Observed* last = service.target<Observed>()) service = last->service;
  machine.SetService(number, Observed{std::move(service), std::move(observer)});
}

}  // namespace support

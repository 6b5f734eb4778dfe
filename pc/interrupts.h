// The interrupt vector table and the CPU's interrupt flag.
// Handlers run on the thread that raised the interrupt (a host line thread in
// the program, the test thread in a test), never while the flag is clear.
#pragma once

#include <cstdint>

namespace pc {

class Machine;
using InterruptHandler = void (*)();

class Interrupts {
 public:
  explicit Interrupts(Machine& m);
  ~Interrupts();
  InterruptHandler Get(uint8_t vector) const;
  void Set(uint8_t vector, InterruptHandler handler);
  void Disable();
  void Enable();
  bool Enabled() const;
  // Runs the handler on the vector as a hardware interrupt: waits while the
  // flag is clear (held by another thread).
  void Dispatch(uint8_t vector);

 private:
  struct State;
  State* state_;
};

InterruptHandler GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, InterruptHandler handler);
void DisableInterrupts();
void EnableInterrupts();

}  // namespace pc

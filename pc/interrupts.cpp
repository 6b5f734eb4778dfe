#include "pc/interrupts.h"

// Placeholder until the interrupt model lands.
namespace pc {
struct Interrupts::State {
  InterruptHandler table[256] = {};
  bool enabled = true;
};
Interrupts::Interrupts(Machine&) : state_(new State) {}
Interrupts::~Interrupts() { delete state_; }
InterruptHandler Interrupts::Get(uint8_t v) const { return state_->table[v]; }
void Interrupts::Set(uint8_t v, InterruptHandler h) { state_->table[v] = h; }
void Interrupts::Disable() { state_->enabled = false; }
void Interrupts::Enable() { state_->enabled = true; }
bool Interrupts::Enabled() const { return state_->enabled; }
void Interrupts::Dispatch(uint8_t v) {
  if (state_->table[v]) state_->table[v]();
}
}  // namespace pc

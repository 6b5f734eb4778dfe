#include "pc/dos.h"

namespace pc {
struct Dos::State {};
Dos::Dos(Machine& m) : machine_(m), state_(std::make_unique<State>()) {}
Dos::~Dos() = default;
}  // namespace pc

// The video adapter: text modes, video memory, the int 10h functions.
#pragma once

#include "pc/registers.h"

namespace pc {

class Machine;

// Shows video memory somewhere (the sysop's terminal); refreshed on idle.
class ScreenViewer {
 public:
  virtual ~ScreenViewer() = default;
  virtual void Refresh(Machine& m) = 0;
};

class Video {
 public:
  explicit Video(Machine& m);
  void Int10(Registers& regs);

 private:
  Machine& machine_;
};

}  // namespace pc

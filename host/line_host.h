// A line end the host serves: the PC's side of a COM port, whose waiting
// output the door's idle wait passes on.
#pragma once

#include <memory>

#include "host/idler.h"
#include "pc/line.h"

namespace host {

class HostLine : public pc::LineEnd, public IdleParticipant {
 public:
  using pc::LineEnd::LineEnd;
  // Makes the line a participant of the idler (null: of none); the line
  // takes itself off again before it goes.
  virtual void AttachIdler(std::shared_ptr<HostIdler> idler) = 0;
};

}  // namespace host

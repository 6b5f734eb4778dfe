#include "pc/video.h"

namespace pc {
Video::Video(Machine& m) : machine_(m) {}
void Video::Int10(Registers&) {}
}  // namespace pc

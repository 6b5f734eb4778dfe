#include "pc/spare_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pc {

namespace {
// The program's one reserve, whichever machine runs: descriptors belong to
// the process.
int gSpare = -1;
bool gLent = false;
}  // namespace

bool HoldSpareDescriptor() {
  if (gSpare >= 0) return true;
  gSpare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return gSpare >= 0;
}

bool ReleaseSpareDescriptor() {
  if (gSpare < 0) return false;
  ::close(gSpare);
  gSpare = -1;
  gLent = true;
  return true;
}

void TakeBackSpareDescriptor() {
  if (gLent && HoldSpareDescriptor()) gLent = false;
}

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

}  // namespace pc

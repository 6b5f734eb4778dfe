// One descriptor kept in reserve, so that running out of them (too many
// watchers, a low limit) never costs the door its last writes: NODE.<n> and
// the activity log at the end. An open that meets EMFILE gives the spare up
// and tries once more; the spare is taken again once a file is closed.
#pragma once

namespace pc {

// Takes the spare when it is not held; false when no descriptor was free.
bool HoldSpareDescriptor();
// Gives the spare up for an open that could not get a descriptor; false
// when none was held.
bool ReleaseSpareDescriptor();
// After a close: takes the spare back if an open had it.
void TakeBackSpareDescriptor();
// Whether err says the process or the system is out of descriptors.
bool OutOfDescriptors(int err);

}  // namespace pc

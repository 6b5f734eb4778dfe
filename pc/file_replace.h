// A file replaced whole: written under a name of its own beside it and
// renamed over it when finished, so that a reader, a kill or a full disk
// finds the old file or the new one, never an empty or a partial one.
#pragma once

#include <string>

namespace pc {

struct Replacement {
  std::string temp;    // the file being written; empty: none
  std::string target;  // what it replaces (a link's target, not the link)
};

// Creates the file that will replace `target`: for an existing regular file
// (a link to one is followed) with its mode, owner where the process may
// set it, and DOS attributes; for a missing one only when `newToo`. Its
// descriptor, opened for reading and writing; -1 when the file cannot be
// replaced that way (not regular, more than one name, a directory the
// process may not write): the caller then writes it in place.
int OpenReplacement(const std::string& target, bool newToo, Replacement& r);

// Renames the replacement over its target when `keep`, else removes it.
// False, with errno, when the rename fails (the replacement is removed).
bool FinishReplacement(Replacement& r, bool keep);

}  // namespace pc

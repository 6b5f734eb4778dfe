// How host errors become DOS error numbers, for the file services and their tests.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// The error of a failed open of hostPath with errno err: a missing file is
// 2 when its directory exists and 3 when it does not.
uint16_t OpenError(int err, const std::string& hostPath);
// The error of a failed write: 5 on a file not open for writing, else 101.
uint16_t WriteError(int err);

}  // namespace pc

// The pieces of the directory search, for its tests.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/machine.h"

namespace pc {

// A DOS wildcard match of one name: * and ?, case-insensitive; "NAME.*"
// also finds NAME without an extension.
bool DosNameMatches(std::string_view pattern, std::string_view name);
// Packed DOS date (high word) and time (low word); dates before 1980 give
// 1980-01-01 00:00, after 2107 the last moment of 2107.
uint32_t PackDosTime(const DateTime& t);
uint32_t PackHostTime(int64_t unixSeconds);  // in local time
// The DOS attribute of a host entry; false when it cannot be looked at.
bool HostEntryAttr(const std::string& hostPath, std::string_view name, uint8_t& attr, struct stat& st);
// Whether a search with searchAttr finds an entry of entryAttr.
bool AttrAllows(uint8_t entryAttr, uint8_t searchAttr);

}  // namespace pc

// DOS paths to host paths through a drive table, the way a DOS emulator
// mounts host directories as drives.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace pc {

// DOS names compare without regard to the case of a..z.
bool SameDosName(std::string_view a, std::string_view b);

// The mapping itself, apart from any machine: drives maps an upper-case
// letter to a host directory, workDir is the host directory of relative
// names (empty: the process's). False when the drive is not mapped or the
// name cannot be a host name (it holds a NUL byte).
bool MapDosPath(std::string_view dosPath, const std::map<char, std::string>& drives,
                const std::string& workDir, std::string& hostPath);

// The host directory holding hostPath ("/" for a name in the root).
std::string HostParent(const std::string& hostPath);

// What a file operation tried on the host, for the host's log: the DOS path
// (empty for a read or write of an open file), the host path it became
// (empty when the drive is not mapped), the DOS error and the host's errno.
struct FileEvent {
  const char* what;  // "open", "find", "read", "write"
  std::string_view dosPath;
  std::string_view hostPath;
  uint16_t error;
  int hostErrno;
};
// One hook for the process; null takes it off.
void SetFileEventHook(void (*hook)(const FileEvent&));
void ReportFileEvent(const FileEvent& event);

}  // namespace pc

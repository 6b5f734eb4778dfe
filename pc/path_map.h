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

// The directories a run has found, by the DOS spelling it looked for: the
// host name each was found under. Only directories are kept, only what was
// there (a name not found is looked for again every time), so a file or a
// directory made by another process is found as before; one it removed or
// renamed makes an open through the remembered name fail, and the caller
// then forgets all and looks again (see MapOptions::usedCache).
class PathCache {
 public:
  // The host name of comp in the host directory dir; null when not known.
  const std::string* Find(const std::string& dir, std::string_view comp) const;
  void Remember(const std::string& dir, std::string_view comp, std::string_view hostName);
  // What is known of the entries of dir (a name made, renamed or removed there).
  void ForgetIn(const std::string& dir);
  void Clear() { names_.clear(); }
  std::size_t Size() const { return names_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> names_;  // dir, NUL, DOS component -> host name
};

struct MapOptions {
  PathCache* cache = nullptr;
  // The path names a directory only looked into (a search): its last
  // component may come from the cache as well.
  bool lastIsDirectory = false;
  // False: the last component keeps its spelling unchecked, for a caller that
  // tries that name first and maps again with the lookup when it is missing.
  bool lookUpLast = true;
  bool usedCache = false;  // out: a component came from the cache
};

// The mapping itself, apart from any machine: drives maps an upper-case
// letter to a host directory, workDir is the host directory of relative
// names (empty: the process's). False when the drive is not mapped or the
// name cannot be a host name (it holds a NUL byte).
bool MapDosPath(std::string_view dosPath, const std::map<char, std::string>& drives,
                const std::string& workDir, std::string& hostPath);
bool MapDosPath(std::string_view dosPath, const std::map<char, std::string>& drives,
                const std::string& workDir, std::string& hostPath, MapOptions& options);
// The same through the current machine's table and its cache.
bool MapPath(std::string_view dosPath, std::string& hostPath, MapOptions& options);
PathCache& MachinePathCache();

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

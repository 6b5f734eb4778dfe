#include "pc/path_map.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pc/dos.h"

namespace pc {

namespace {

unsigned char Fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Folds a to z whatever the locale; bytes above 7Fh must match exactly.
  return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string CurrentDir() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means the buffer is too small and is worth another try; any other failure falls back
    // to the root.
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// A host directory without its trailing slashes ("/" stays).
std::string Trimmed(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) dir = "/";
  return dir;
}

void Append(std::string& path, std::string_view name) {
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
}

bool Exists(const std::string& path, bool* isDir = nullptr) {
  struct stat st;
  // lstat does not follow links: a dangling link exists, and a link to a directory reports isDir
  // false, which keeps it out of the cache.
  if (lstat(path.c_str(), &st) != 0) return false;
  if (isDir) *isDir = S_ISDIR(st.st_mode);
  return true;
}

// The entry of dir whose name equals name but for case; of several, the
// first in byte order, so that the choice does not depend on the directory's
// order. Empty when there is none.
std::string FindFolded(const std::string& dir, std::string_view name, bool* isDir = nullptr) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return {};
  std::string best;
  bool bestIsDir = false;
  while (dirent* e = readdir(d.get())) {
    std::string_view entry = e->d_name;
    if (!SameDosName(entry, name)) continue;
    // With both "Readme" and "README" present, "README" wins, as E sorts before e.
    if (best.empty() || entry < best) {
      best = entry;
      // Where the file system gives no entry type this stays false: the name is still found, but
      // not remembered.
      bestIsDir = e->d_type == DT_DIR;
    }
  }
  if (isDir) *isDir = bestIsDir;
  return best;
}

// dir is inside root: the same directory or one below it.
bool Inside(const std::string& dir, const std::string& root) {
  if (root == "/") return true;
  return dir.starts_with(root) && (dir.size() == root.size() || dir[root.size()] == '/');
}

// How far ".." climbs from the working directory: the root of the drive it
// is on, the deepest one that holds it (by its name in the table or by where
// that name leads, as getcwd gives the resolved name). A working directory
// on no drive is a root of its own.
std::size_t RootBelow(const std::string& workDir, const std::map<char, std::string>& drives) {
  std::size_t best = std::string::npos;
  auto consider = [&](const std::string& root) {
    if (Inside(workDir, root) && (best == std::string::npos || root.size() > best)) best = root.size();
  };
  for (const auto& [letter, dir] : drives) {
    if (dir.empty()) continue;
    const std::string root = Trimmed(dir);
    consider(root);
    if (char* real = realpath(root.c_str(), nullptr)) {
      consider(Trimmed(real));
      std::free(real);
    }
  }
  return best == std::string::npos ? workDir.size() : best;
}

std::string CacheKey(const std::string& dir, std::string_view comp) {
  std::string key;
  key.reserve(dir.size() + 1 + comp.size());
  key += dir;
  // No host name holds a zero byte, so "/a" with "bc" and "/ab" with "c" get different keys.
  key += '\0';
  key += comp;
  return key;
}

}  // namespace

const std::string* PathCache::Find(const std::string& dir, std::string_view comp) const {
  auto it = names_.find(CacheKey(dir, comp));
  return it == names_.end() ? nullptr : &it->second;
}

void PathCache::Remember(const std::string& dir, std::string_view comp, std::string_view hostName) {
  names_[CacheKey(dir, comp)] = std::string(hostName);
}

void PathCache::ForgetIn(const std::string& dir) {
  std::string from = dir + '\0';
  std::string to = dir + '\1';
  // The keys of one directory share its name and a zero byte, so they lie together in this range.
  // Those of "/a/b" go on with a slash after "/a" and stay when "/a" is forgotten.
  names_.erase(names_.lower_bound(from), names_.lower_bound(to));
}

bool SameDosName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

std::string HostParent(const std::string& hostPath) {
  auto slash = hostPath.find_last_of('/');
  // "NAME" gives ".", "/NAME" gives "/" and "/a/NAME" gives "/a".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

bool MapDosPath(std::string_view dosPath, const std::map<char, std::string>& drives,
                const std::string& workDir, std::string& hostPath) {
  MapOptions plain;
  return MapDosPath(dosPath, drives, workDir, hostPath, plain);
}

bool MapDosPath(std::string_view dosPath, const std::map<char, std::string>& drives,
                const std::string& workDir, std::string& hostPath, MapOptions& options) {
  options.usedCache = false;
  if (dosPath.find('\0') != std::string_view::npos) return false;
  std::string_view rest = dosPath;
  std::string base;
  std::size_t floor;  // how far ".." may climb: the length of the drive's root in path
  bool haveDrive = rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]));
  if (haveDrive || (!rest.empty() && IsSeparator(rest[0]))) {
    char letter = haveDrive ? static_cast<char>(Fold(rest[0])) : 'C';
    auto it = drives.find(letter);
    if (it == drives.end() || it->second.empty()) return false;
    base = Trimmed(it->second);
    floor = base.size();
    if (haveDrive) rest.remove_prefix(2);
    // Each drive's current directory is its root, so "C:NAME" is "C:\NAME".
  } else {
    base = Trimmed(workDir.empty() ? CurrentDir() : workDir);
    floor = std::string::npos;  // found at the first "..": most names have none
  }

  std::string path = base;
  bool lookup = true;  // false once a component is missing: the rest cannot exist
  while (!rest.empty()) {
    std::size_t n = 0;
    while (n < rest.size() && !IsSeparator(rest[n])) ++n;
    std::string_view comp = rest.substr(0, n);
    rest.remove_prefix(n < rest.size() ? n + 1 : n);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (floor == std::string::npos) floor = RootBelow(base, drives);
      auto slash = path.find_last_of('/');
      if (path.size() > floor && slash != std::string::npos) {
        std::size_t keep = slash == 0 ? 1 : slash;
        path.resize(keep < floor ? floor : keep);
      }
      lookup = true;
      if (!Exists(path)) lookup = false;
      continue;
    }
    const bool last = rest.find_first_not_of("\\/") == std::string_view::npos;
    std::string next = path;
    if (lookup && options.cache && (!last || options.lastIsDirectory)) {
      if (const std::string* known = options.cache->Find(path, comp)) {
        Append(next, *known);
        path = std::move(next);
        options.usedCache = true;
        continue;
      }
    }
    Append(next, comp);
    if (lookup && last && !options.lookUpLast) {
      // The caller tries the name as spelt first.
    } else if (lookup) {
      bool isDir = false;
      if (Exists(next, &isDir)) {
        if (isDir && options.cache) options.cache->Remember(path, comp, comp);
      } else {
        std::string found = FindFolded(path, comp, &isDir);
        if (found.empty()) {
          lookup = false;
        } else {
          if (isDir && options.cache) options.cache->Remember(path, comp, found);
          next = path;
          Append(next, found);
        }
      }
    }
    path = std::move(next);
  }
  hostPath = std::move(path);
  return true;
}

bool MapPath(std::string_view dosPath, std::string& hostPath) {
  MachineConfig& c = Current().config();
  return MapDosPath(dosPath, c.drives, c.workDir, hostPath);
}

bool MapPath(std::string_view dosPath, std::string& hostPath, MapOptions& options) {
  MachineConfig& c = Current().config();
  return MapDosPath(dosPath, c.drives, c.workDir, hostPath, options);
}

namespace {
void (*g_fileEventHook)(const FileEvent&) = nullptr;
}  // namespace

// A new hook replaces the old one; null turns reporting off.
void SetFileEventHook(void (*hook)(const FileEvent&)) { g_fileEventHook = hook; }

void ReportFileEvent(const FileEvent& event) {
  if (g_fileEventHook) g_fileEventHook(event);
}

}  // namespace pc

// DOS paths through the drive table: whatever the name, a mapped path stays
// inside the drive it names (for a relative name, the drive that holds the
// working directory, else the working directory), holds no "." or ".."
// and no empty component, and maps the same with the run's cache of
// directories as without it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "pc/path_map.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

void MakeDir(const std::string& path) { Require(mkdir(path.c_str(), 0755) == 0); }

void Touch(const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  Require(f != nullptr);
  fclose(f);
}

// top/c (drive C: BBS/DATA/LASTCALL.DAT, Mixed/file.txt, DOORS/MORVANTE),
// top/c/DOORS/e (drive E, below C), top/elsewhere (on no drive), and a link
// top/clink to top/c.
struct Tree {
  std::string top;
  Tree() {
    char tmpl[] = "/tmp/drive_map_fuzz-XXXXXX";
    Require(mkdtemp(tmpl) != nullptr);
    char* real = realpath(tmpl, nullptr);
    Require(real != nullptr);
    top = real;
    free(real);
    for (const char* d : {"/c", "/c/BBS", "/c/BBS/DATA", "/c/Mixed", "/c/DOORS", "/c/DOORS/MORVANTE", "/c/DOORS/e",
                          "/c/DOORS/e/sub", "/elsewhere", "/elsewhere/deep"})
      MakeDir(top + d);
    Touch(top + "/c/BBS/DATA/LASTCALL.DAT");
    Touch(top + "/c/Mixed/file.txt");
    Require(symlink((top + "/c").c_str(), (top + "/clink").c_str()) == 0);
  }
};

bool Inside(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

bool Clean(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path == "/") return true;
  if (path.back() == '/') return false;
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string_view comp(path.data() + at, end - at);
    if (comp.empty() || comp == "." || comp == "..") return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Tree tree;
  if (size < 1) return 0;
  // Byte 0: which table and working directory; the rest is the DOS path.
  const uint8_t shape = data[0];
  std::map<char, std::string> drives;
  switch (shape & 3) {
    case 0: drives = {{'C', tree.top + "/c"}}; break;
    case 1: drives = {{'C', tree.top + "/c/"}, {'E', tree.top + "/c/DOORS/e"}}; break;
    case 2: drives = {{'C', tree.top + "/clink"}, {'D', tree.top + "/elsewhere/deep"}}; break;
    case 3: drives = {{'E', tree.top + "/c/DOORS/e"}}; break;
  }
  std::string workDir;
  switch ((shape >> 2) & 3) {
    case 0: workDir = tree.top + "/c/DOORS/MORVANTE"; break;
    case 1: workDir = tree.top + "/c/DOORS/e/sub"; break;
    case 2: workDir = tree.top + "/elsewhere/deep"; break;
    case 3: workDir = tree.top + "/c"; break;
  }
  const std::string_view dos(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string host;
  const bool ok = pc::MapDosPath(dos, drives, workDir, host);
  if (!ok) {
    Require(dos.find('\0') != std::string_view::npos || !drives.count('C') || (dos.size() >= 2 && dos[1] == ':'));
    return 0;
  }
  Require(Clean(host));
  Require(host.find('\0') == std::string::npos);

  // The root the name may not leave.
  const bool haveDrive = dos.size() >= 2 && dos[1] == ':' &&
                         ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z'));
  std::string root;
  if (haveDrive || (!dos.empty() && (dos[0] == '\\' || dos[0] == '/'))) {
    const char letter = haveDrive ? static_cast<char>(dos[0] & ~0x20) : 'C';
    root = drives.at(letter);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
  } else {
    // The deepest drive that holds the working directory, by its name in
    // the table or where that leads; none: the working directory itself.
    for (const auto& [letter, dir] : drives) {
      std::string r = dir;
      while (r.size() > 1 && r.back() == '/') r.pop_back();
      if (Inside(workDir, r) && r.size() > root.size()) root = r;
      if (char* real = realpath(r.c_str(), nullptr)) {
        if (Inside(workDir, real) && std::string(real).size() > root.size()) root = real;
        free(real);
      }
    }
    if (root.empty()) root = workDir;
  }
  Require(Inside(host, root));

  // The same through a cache, cold and then warm.
  pc::PathCache cache;
  for (int pass = 0; pass < 2; ++pass) {
    pc::MapOptions o;
    o.cache = &cache;
    std::string cached;
    Require(pc::MapDosPath(dos, drives, workDir, cached, o));
    Require(cached == host);
  }
  return 0;
}

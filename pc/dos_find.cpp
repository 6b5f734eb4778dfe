// Directory search with DOS attributes.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "pc/dos.h"
#include "pc/dos_find.h"
#include "pc/path_map.h"

namespace pc {

namespace {

unsigned char Fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

bool GlobMatch(std::string_view pat, std::string_view name) {
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pat.size() &&
               (pat[p] == '?' || Fold(static_cast<unsigned char>(pat[p])) == Fold(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

std::optional<uint8_t> ParseHexText(const char* data, std::size_t n) {
  if (n < 3 || data[0] != '0' || (data[1] != 'x' && data[1] != 'X')) return std::nullopt;
  unsigned value = 0;
  std::size_t i = 2;
  for (; i < n && std::isxdigit(static_cast<unsigned char>(data[i])); ++i) {
    char c = data[i];
    unsigned d = c <= '9' ? unsigned(c - '0') : unsigned(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    value = (value << 4 | d) & 0xFFFF;
  }
  if (i == 2) return std::nullopt;
  return static_cast<uint8_t>(value & kAttrAnyFile);
}

// Samba's binary record: a NUL-ended hex text (empty in newer versions), a
// 16-bit version, the same number again as the union's level, then the
// version's fields in NDR alignment. Versions 3 to 5 have a valid-flags word
// before the attribute, whose bit 0 says the attribute is set.
std::optional<uint8_t> ParseNdr(const uint8_t* b, std::size_t n) {
  const void* nul = std::memchr(b, 0, n);
  if (!nul) return std::nullopt;
  std::size_t off = static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - b) + 1;
  auto align = [&](std::size_t a) { off = (off + a - 1) / a * a; };
  auto u16 = [&](uint32_t& v) {
    align(2);
    if (off + 2 > n) return false;
    v = uint32_t(b[off]) | uint32_t(b[off + 1]) << 8;
    off += 2;
    return true;
  };
  auto u32 = [&](uint32_t& v) {
    align(4);
    if (off + 4 > n) return false;
    v = uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
    off += 4;
    return true;
  };
  uint32_t version, level, flags, attrib;
  if (!u16(version)) return std::nullopt;
  align(4);
  if (!u16(level) || level != version) return std::nullopt;
  switch (version) {
    case 0xFFFF:
    case 1:
      if (!u32(attrib)) return std::nullopt;
      break;
    case 2:  // flags, then the attribute
    case 3:
    case 4:
    case 5:
      if (!u32(flags) || !u32(attrib)) return std::nullopt;
      if (version != 2 && !(flags & 1)) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  return static_cast<uint8_t>(attrib & kAttrAnyFile);
}

std::optional<uint8_t> ParseDosAttrib(const char* data, std::size_t n) {
  if (auto a = ParseNdr(reinterpret_cast<const uint8_t*>(data), n)) return a;
  return ParseHexText(data, n);
}

}  // namespace

bool DosNameMatches(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name)) return true;
  // "NAME.*" finds NAME without an extension too, and "*.*" every name.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return GlobMatch(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

uint32_t PackDosTime(const DateTime& t) {
  if (t.year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00, the earliest DOS knows
  if (t.year > 2107) return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
  uint32_t date = uint32_t(t.year - 1980) << 9 | uint32_t(t.month) << 5 | t.day;
  uint32_t time = uint32_t(t.hour) << 11 | uint32_t(t.minute) << 5 | uint32_t(t.second / 2);
  return date << 16 | time;
}

uint32_t PackHostTime(int64_t unixSeconds) {
  std::time_t tt = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return PackDosTime(DateTime{1980, 1, 1});
  DateTime t;
  t.year = static_cast<uint16_t>(tm.tm_year + 1900 < 0 ? 0 : tm.tm_year + 1900 > 65535 ? 65535 : tm.tm_year + 1900);
  t.month = static_cast<uint8_t>(tm.tm_mon + 1);
  t.day = static_cast<uint8_t>(tm.tm_mday);
  t.hour = static_cast<uint8_t>(tm.tm_hour);
  t.minute = static_cast<uint8_t>(tm.tm_min);
  t.second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  return PackDosTime(t);
}

bool HostEntryAttr(const std::string& hostPath, std::string_view name, uint8_t& attr, struct stat& st) {
  if (stat(hostPath.c_str(), &st) != 0) return false;  // a dangling link is no entry
  char buf[256];
  ssize_t n = getxattr(hostPath.c_str(), "user.DOSATTRIB", buf, sizeof buf);
  std::optional<uint8_t> fromXattr = n > 0 ? ParseDosAttrib(buf, static_cast<std::size_t>(n)) : std::nullopt;
  if (fromXattr) {
    attr = *fromXattr & static_cast<uint8_t>(~(kAttrDirectory | kAttrVolume));
  } else {
    attr = 0;
    if (!S_ISDIR(st.st_mode)) attr |= kAttrArchive;
    if (!(st.st_mode & S_IWUSR)) attr |= kAttrReadOnly;
  }
  if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
  if (!name.empty() && name[0] == '.') attr |= kAttrHidden;
  return true;
}

bool AttrAllows(uint8_t entryAttr, uint8_t searchAttr) {
  constexpr uint8_t kNeedBit = kAttrHidden | kAttrSystem | kAttrDirectory;
  return (entryAttr & kNeedBit & ~searchAttr) == 0;
}

namespace {
uint16_t Find(std::string_view dosPattern, uint8_t attr, SearchRec& found, std::string& hostDir) {
  found = SearchRec{};
  auto sep = dosPattern.find_last_of("\\/");
  std::string_view dir, pattern;
  if (sep != std::string_view::npos) {
    dir = dosPattern.substr(0, sep + 1);
    pattern = dosPattern.substr(sep + 1);
  } else if (dosPattern.size() >= 2 && dosPattern[1] == ':') {
    dir = dosPattern.substr(0, 2);
    pattern = dosPattern.substr(2);
  } else {
    pattern = dosPattern;
  }
  bool wild = pattern.find_first_of("*?") != std::string_view::npos;
  uint16_t none = wild ? kErrNoMoreFiles : kErrFileNotFound;

  // The directory through the run's cache; when it cannot be opened so, it is
  // mapped afresh (another process may have removed or renamed it).
  PathCache& cache = MachinePathCache();
  MapOptions o;
  o.cache = &cache;
  o.lastIsDirectory = true;
  if (!MapPath(dir, hostDir, o)) return kErrPathNotFound;
  if (pattern.empty()) {
    struct stat dst;
    bool isDir = stat(hostDir.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode);
    if (!isDir && o.usedCache) {
      cache.Clear();
      if (!MapPath(dir, hostDir, o)) return kErrPathNotFound;
      isDir = stat(hostDir.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode);
    }
    return isDir ? none : kErrPathNotFound;
  }

  // Opening the directory tells what a stat would: it is there and is one.
  auto take = [&](std::string_view name, uint8_t entryAttr, const struct stat& st) {
    found.attr = entryAttr;
    found.time = PackHostTime(st.st_mtime);
    found.size = S_ISDIR(st.st_mode) ? 0 : st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
    found.name = name;
  };
  auto entryPath = [&](std::string_view name) {
    std::string path = hostDir;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
  };

  // A plain name with no small letter comes first of all its cases in the
  // order below (capitals sort before small letters): when the host has it
  // as spelt and the search takes it, no other entry can come before it.
  if (!wild && pattern != "." && pattern != ".." &&
      pattern.find_first_of(std::string_view("abcdefghijklmnopqrstuvwxyz\0", 27)) == std::string_view::npos) {
    uint8_t entryAttr;
    struct stat st;
    if (HostEntryAttr(entryPath(pattern), pattern, entryAttr, st) && AttrAllows(entryAttr, attr)) {
      take(pattern, entryAttr, st);
      return 0;
    }
  }

  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(hostDir.c_str()), closedir);
  if (!d && o.usedCache) {
    cache.Clear();
    if (!MapPath(dir, hostDir, o)) return kErrPathNotFound;
    d.reset(opendir(hostDir.c_str()));
  }
  if (!d) return kErrPathNotFound;
  bool have = false;
  while (dirent* e = readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!DosNameMatches(pattern, name)) continue;
    // The first in case-insensitive order, so the answer does not depend on
    // the order of the host directory.
    if (have) {
      std::string a(name), b(found.name);
      for (auto& c : a) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
      for (auto& c : b) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
      if (a > b || (a == b && name >= found.name)) continue;
    }
    uint8_t entryAttr;
    struct stat st;
    if (!HostEntryAttr(entryPath(name), name, entryAttr, st)) continue;
    if (!AttrAllows(entryAttr, attr)) continue;
    take(name, entryAttr, st);
    have = true;
  }
  return have ? 0 : none;
}

}  // namespace

uint16_t FindFirst(std::string_view dosPattern, uint8_t attr, SearchRec& found) {
  std::string hostDir;
  uint16_t err = Find(dosPattern, attr, found, hostDir);
  std::string host = hostDir;
  if (!host.empty()) {
    std::size_t name = dosPattern.find_last_of("\\/:");
    if (host.back() != '/') host += '/';
    host += dosPattern.substr(name == std::string_view::npos ? 0 : name + 1);
  }
  ReportFileEvent({"find", dosPattern, host, err, 0});
  return err;
}

}  // namespace pc

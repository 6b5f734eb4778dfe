/*
 * Turns the markdown table of allowed includes into a lookup, loads the sources, and tests each
 * #include line against it. ParseTable supplies the table and ReadTree the sources; Check takes
 * both and returns the violations together with a count of includes for each pair of folders.
 * KitCircles and Graph work on those counts alone, so Check has to run first. Only ReadTree
 * touches the disk, and no results are kept between calls, so the other functions can be fed
 * made-up text.
 */
#include "tests/layers/layers_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace layers {
namespace {

namespace fs = std::filesystem;

const char* const kScannedFolders[] = {"pc", "host", "kit", "log", "board"};
// Wider than the scanned folders: an include of tests/ or tools/ is still known as a path from the
// root, so it becomes an edge that a row must allow. The closing slash keeps "kitchen/x.h" from
// passing as kit/.
const char* const kRoots[] = {"pc/", "host/", "kit/", "log/", "board/", "tests/", "bench/", "tools/"};

// The C++ standard library: all that kit/ and log/ may take from the system.
const std::set<std::string> kStandardHeaders = {
    "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "cassert", "cctype", "cerrno", "cfenv",
    "cfloat", "charconv", "chrono", "cinttypes", "climits", "clocale", "cmath", "compare", "complex", "concepts",
    "condition_variable", "coroutine", "csetjmp", "csignal", "cstdarg", "cstddef", "cstdint", "cstdio",
    "cstdlib", "cstring", "ctime", "cuchar", "cwchar", "cwctype", "deque", "exception", "execution", "expected",
    "filesystem", "format", "forward_list", "fstream", "functional", "future", "initializer_list", "iomanip",
    "ios", "iosfwd", "iostream", "istream", "iterator", "latch", "limits", "list", "locale", "map", "memory",
    "memory_resource", "mutex", "new", "numbers", "numeric", "optional", "ostream", "queue", "random", "ranges",
    "ratio", "regex", "scoped_allocator", "semaphore", "set", "shared_mutex", "source_location", "span",
    "sstream", "stack", "stdexcept", "stop_token", "streambuf", "string", "string_view", "syncstream",
    "system_error", "thread", "tuple", "type_traits", "typeindex", "typeinfo", "unordered_map",
    "unordered_set", "utility", "valarray", "variant", "vector", "version"};

// compare() clamps the count to the length of s, so a text shorter than the prefix is simply
// unequal.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::vector<std::string> Backticked(const std::string& text) {
  std::vector<std::string> r;
  static const std::regex tick("`([^`]+)`");
  for (std::sregex_iterator i(text.begin(), text.end(), tick), end; i != end; ++i) r.push_back((*i)[1]);
  return r;
}

bool IsProjectPath(const std::string& s) {
  return std::any_of(std::begin(kRoots), std::end(kRoots), [&](const char* root) { return StartsWith(s, root); });
}

// A cell is stored when its closing bar is met, so text after the last bar is dropped: "| a | b |
// c |" gives three cells, but without the final bar only two.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  bool inTicks = false;
  for (std::size_t i = 1; i < row.size(); ++i) {  // past the leading "|"
    const char c = row[i];
    // A bar between backticks is cell text. The tick itself stays in the cell, because Backticked
    // looks for it later.
    if (c == '`') inTicks = !inTicks;
    if (c == '|' && !inTicks) {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += c;
    }
  }
  return cells;
}

// The row that governs a file: the longest key that is the file itself or
// a folder holding it.
const std::set<std::string>* RowFor(const Table& table, const std::string& path) {
  const std::set<std::string>* best = nullptr;
  std::size_t bestLength = 0;
  for (const auto& [key, allowed] : table) {
    // A key ending in a slash covers everything below it, any other key just that one file. For
    // "log/main.cpp" the key "log/main.cpp" (12 characters) beats "log/" (4), whatever order the
    // map gives them in.
    const bool matches = key.back() == '/' ? StartsWith(path, key) : path == key;
    if (matches && key.size() > bestLength) {
      best = &allowed;
      bestLength = key.size();
    }
  }
  return best;
}

// A quoted include names a path from the source root, or one beside the file.
std::string Resolve(const std::string& file, const std::string& included) {
  if (IsProjectPath(included)) return included;
  // Works on the text of the path without asking the disk: "../util/helpers.h" in
  // kit/output/output.cpp becomes "kit/util/helpers.h".
  return (fs::path(file).parent_path() / included).lexically_normal().generic_string();
}

}  // namespace

Table ParseTable(const std::string& markdown) {
  Table table;
  std::istringstream in(markdown);
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    // Any line without a leading bar ends the table, so rows of a later table are ignored until a
    // matching header appears again.
    if (!StartsWith(line, "|")) {
      inTable = false;
      continue;
    }
    const std::vector<std::string> cells = Cells(line);
    if (cells.size() == 3 && cells[0].find("folder") != std::string::npos &&
        cells[2].find("talks to") != std::string::npos) {
      inTable = true;
      continue;
    }
    if (!inTable || cells.size() != 3) continue;
    const std::vector<std::string> key = Backticked(cells[0]);
    // The dashed line under the header also has three cells; it falls out here because it holds no
    // backticks. A first cell with two quoted names is skipped too.
    if (key.size() != 1 || !IsProjectPath(key[0])) continue;
    // Creates the row even if its last cell names no folder. Check can then tell "may include
    // nothing else" from "has no row". Two rows with the same key are merged.
    std::set<std::string>& allowed = table[key[0]];
    for (const std::string& folder : Backticked(cells[2]))
      if (IsProjectPath(folder)) allowed.insert(folder);
  }
  return table;
}

bool ParseKitCircles(const std::string& markdown, std::set<std::string>& folders) {
  std::istringstream in(markdown);
  std::string line;
  while (std::getline(in, line)) {
    if (!StartsWith(line, "Kit circles:")) continue;
    // Cleared only once the line is found, so the caller's set is unchanged when the result is
    // false.
    folders.clear();
    for (const std::string& f : Backticked(line))
      if (StartsWith(f, "kit/")) folders.insert(f);
    return true;
  }
  return false;
}

std::vector<Source> ReadTree(const std::string& root) {
  std::vector<Source> sources;
  for (const char* top : kScannedFolders) {
    const fs::path dir = fs::path(root) / top;
    // The directory iterator would throw on a missing folder; a tree without one of them is read
    // as far as it goes.
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const fs::path& p = entry.path();
      if (!entry.is_regular_file() || (p.extension() != ".h" && p.extension() != ".cpp")) continue;
      std::ifstream file(p, std::ios::binary);
      std::ostringstream text;
      text << file.rdbuf();
      sources.push_back({fs::relative(p, root).generic_string(), text.str()});
    }
  }
  // Directory order is unspecified; sorting keeps the order of the reported violations the same
  // from run to run.
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.path < b.path; });
  return sources;
}

std::string FolderOf(const std::string& path) {
  const std::size_t first = path.find('/');
  if (first == std::string::npos) return path;
  // Only kit is split one level deeper: "kit/output/output.cpp" gives "kit/output/", while a file
  // directly in kit/ gives "kit/".
  if (path.compare(0, first, "kit") == 0) {
    const std::size_t second = path.find('/', first + 1);
    if (second != std::string::npos) return path.substr(0, second + 1);
  }
  return path.substr(0, first + 1);
}

Report Check(const Table& table, const std::vector<Source>& sources) {
  Report report;
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  for (const Source& source : sources) {
    const std::string from = FolderOf(source.path);
    // A file without a row is one violation; its edges still count.
    const std::set<std::string>* allowed = RowFor(table, source.path);
    if (!allowed) report.violations.push_back(source.path + ": its folder has no row in the table");
    const bool onlyStandard = StartsWith(source.path, "kit/") || StartsWith(source.path, "log/");
    std::istringstream in(source.text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string where = source.path + ":" + std::to_string(number) + ": " + m[1].str() + m[2].str();
      if (m[1] == "<") {
        if (onlyStandard && !kStandardHeaders.count(m[2])) {
          report.violations.push_back(where + ">: not a C++ standard header");
        }
        continue;
      }
      const std::string target = Resolve(source.path, m[2]);
      const std::string to = FolderOf(target);
      // A folder may include its own files without being listed in its row.
      if (to == from) continue;
      // Counted before the rule is tested, so forbidden includes show up in the graph and in the
      // circles as well.
      ++report.edges[{from, to}];
      // The match is exact: a row that allows "kit/" does not thereby allow "kit/output/".
      if (allowed && !allowed->count(to)) {
        report.violations.push_back(where + "\": " + from + " does not talk to " + to);
      }
    }
  }
  return report;
}

std::set<std::string> KitCircles(const std::map<Edge, int>& edges) {
  std::map<std::string, std::set<std::string>> next;
  for (const auto& [e, count] : edges)
    if (StartsWith(e.from, "kit/") && StartsWith(e.to, "kit/")) next[e.from].insert(e.to);

  // A folder is on a circle when it can reach itself.
  std::set<std::string> onCircle;
  for (const auto& [start, unused] : next) {
    std::set<std::string> seen;
    std::function<bool(const std::string&)> reaches = [&](const std::string& f) {
      // next[f] may add an empty entry while the outer loop walks the same map. That works because
      // inserting into a std::map leaves iterators and references valid.
      for (const std::string& n : next[f]) {
        if (n == start) return true;
        // Without the seen set, a circle that misses start would recurse forever: with a to b, b
        // to c and c to b, the walk from a stops at the second b, and a is not on a circle.
        if (seen.insert(n).second && reaches(n)) return true;
      }
      return false;
    };
    if (reaches(start)) onCircle.insert(start);
  }
  return onCircle;
}

std::string Graph(const std::map<Edge, int>& edges) {
  std::ostringstream kit, rest;
  for (const auto& [e, count] : edges) {
    // An edge that leaves the kit, or enters it from outside, goes to the second group; within
    // each group the map's order of from, then to, remains.
    std::ostringstream& out = StartsWith(e.from, "kit/") && StartsWith(e.to, "kit/") ? kit : rest;
    out << e.from << " -> " << e.to << "  (" << count << ")\n";
  }
  return kit.str() + rest.str();
}

}  // namespace layers

// The DOOR_* settings. Adding one is one row in Rows() below (a field in
// Settings when the program reads it) plus its entry in man/morvante.1 and
// in README.md's Settings table; the settings test fails until all three
// name it.
#include "host/settings_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "host/host_log.h"
#include "host/line_factory.h"
#include "host/node_pool.h"
#include "host/node_run.h"
#include "pc/path_map.h"

namespace host {

namespace {

// stat follows symbolic links, so a link to a directory counts. A failed stat, for a missing path
// or one that cannot be searched, reads as "not a directory".
bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// '1' gives 0 and '8' gives 7, the ends of the eight-entry arrays in Settings. There is no range
// check here: the key must come from FindSetting, which lets only the family's characters through.
std::size_t Index(char key) { return static_cast<std::size_t>(key - '1'); }

// Any text is accepted here; whether the directory exists is left to CheckDrive, which runs only
// when the host is to be checked. A value for C replaces the default "/".
bool ParseDrive(const std::string& value, char key, Settings& s, std::string&) {
  s.drives[key] = value;
  return true;
}

std::string CheckDrive(const std::string& value, char key) {
  if (IsDir(value)) return {};
  return "not a directory; it takes the host directory that drive " + std::string(1, key) + ": maps to";
}

bool ParseLine(const std::string& value, char key, Settings& s, std::string& error) {
  s.com[Index(key)] = value;  // even when refused: the host log keeps off a caller's descriptor
  return CheckLineSetting(value, error);
}

// The place is parsed into a local first, so a refused value leaves the port's entry unset. The
// error text stays empty, which makes ReadSettings answer with the row's "takes" words.
bool ParseUart(const std::string& value, char key, Settings& s, std::string&) {
  UartPlace p;
  if (!ParseUartPlace(value, p.base, p.irq)) return false;
  s.uart[Index(key)] = p;
  return true;
}

// The match is exact, so "ON" or "1" is refused. Such a value also leaves the field false, which
// does no harm as long as the caller stops on the error.
bool ParseFossil(const std::string& value, char, Settings& s, std::string&) {
  s.fossil = value == "on";
  return value == "on" || value == "off";
}

// An empty value is skipped before any parser runs, so the empty string that means "decide by the
// terminal" can only be the field's default.
bool ParseConsole(const std::string& value, char, Settings& s, std::string&) {
  s.console = value;
  return value == "tty" || value == "none";
}

// The field is a template argument because a row holds a plain function pointer, which cannot
// carry data. Each row that takes a path as it stands gets its own instance, and no value is
// refused at this step.
template <std::string Settings::*Field>
bool ParsePath(const std::string& value, char, Settings& s, std::string&) {
  s.*Field = value;
  return true;
}

// The directory a file would be created in must be there.
std::string CheckFilePath(const std::string& value, char) {
  // An existing directory is refused before its parent is looked at, since the parent of a
  // directory would pass the second test.
  if (IsDir(value)) return "is a directory; it takes the path of a file";
  // A bare name such as "screen.bin" belongs to the process's current directory, so "." is tested
  // for it; with a slash in the value the parent part is tested.
  const std::string dir = value.find('/') == std::string::npos ? std::string(".") : pc::HostParent(value);
  if (!IsDir(dir)) return "the directory " + dir + " does not exist; it takes the path of a file in an existing directory";
  return {};
}

// The parser's complaint names the one category that was not understood, so the refusal is built
// here rather than left to the general "takes" text, which would not say which word was wrong.
bool ParseTrace(const std::string& value, char, Settings& s, std::string& error) {
  std::string bad;
  if (ParseTraceCategories(value, s.trace, bad)) return true;
  error = "unknown category \"" + bad + "\"; it takes " + TraceCategoryWords();
  return false;
}

std::string CheckDir(const std::string& value, char) {
  return IsDir(value) ? std::string() : "not a directory; it takes an existing directory";
}

// A file that does not exist passes, and so does one whose directory is missing. This is looser
// than CheckFilePath, which insists on the directory.
std::string CheckNotDir(const std::string& value, char) {
  return IsDir(value) ? "is a directory; it takes the path of a file" : std::string();
}

// The range is parsed only to judge the value and then dropped. Settings keeps the text, so a user
// of the field has to parse it again.
bool ParseNodes(const std::string& value, char, Settings& s, std::string& error) {
  NodeRange range;
  s.nodes = value;
  return ParseNodeRange(value, range, error);
}

bool ParseDropFileLine(const std::string& value, char, Settings& s, std::string& error) {
  s.dropFileLine = value;
  return CheckDropFileLine(value, error);
}

// scheme://host[:port], as a browser sends it in Origin: no path, no slash at the end.
bool ParseOrigin(const std::string& value, char, Settings& s, std::string&) {
  s.webOrigin = value;
  const std::size_t sep = value.find("://");
  if (sep == std::string::npos || (value.compare(0, sep, "http") != 0 && value.compare(0, sep, "https") != 0))
    return false;
  const std::string rest = value.substr(sep + 3);
  return !rest.empty() && rest.find_first_of("/?#@ ") == std::string::npos;
}

// The rows, in the order --help lists them.
std::span<const SettingRow> Rows() {
  // Built on the first call and kept until the program ends, so the spans and row pointers handed
  // out stay valid. The "takes" text must read well after the word "takes", because a refusal puts
  // it there.
  static const SettingRow rows[] = {
      {{"DOOR_DRIVE_", 'C', 'Z'},
       "the host directory a DOS drive letter maps to",
       "drive C is /, the other letters are unmapped",
       ParseDrive,
       CheckDrive,
       ""},
      {{"DOOR_COM", '1', '8'},
       "the caller's line on that COM port:\n"
       "  stdio                standard input and output\n"
       "  fd:N[,raw]           an inherited connected socket\n"
       "  listen:N[,nowait][,raw]  an inherited listening socket\n"
       "  tcp:ADDR:PORT[,nowait][,raw]  listen, wait for a caller\n"
       "                       (PORT 0: a free port, in the log)\n"
       "  tty:PATH             a serial device",
       "nothing attached: no carrier",
       ParseLine,
       nullptr,
       ",raw turns telnet off; ,utf8 translates for a\n"
       "UTF-8 terminal, ,auto asks the caller's terminal\n"
       "(after any of them)"},
      {{"DOOR_COM", '1', '8', "_UART"},
       UartPlaceWords(),
       "the standard base and IRQ of the port",
       ParseUart,
       nullptr,
       "a UART at a non-standard place; it must match\n"
       "ComBase/ComIrq of the node's configuration"},
      {{"DOOR_FOSSIL"}, "on (the default) or off", "on", ParseFossil, nullptr, "off makes the FOSSIL driver absent"},
      {{"DOOR_CONSOLE"},
       "tty (the local screen on the terminal) or none (headless)",
       "tty when standard output is a terminal no stdio line uses",
       ParseConsole,
       nullptr,
       ""},
      {{"DOOR_SCREEN_DUMP"},
       "the path of a file",
       "none",
       ParsePath<&Settings::screenDump>,
       CheckFilePath,
       "receives the final text screen (80 x rows x 2 bytes)"},
      {{"DOOR_LOG"},
       "the path of a file",
       "standard error only",
       ParsePath<&Settings::log>,
       CheckFilePath,
       "the host log, appended (also on standard error\n"
       "unless that is the caller's line)"},
      {{"DOOR_TRACE"}, TraceCategoryWords(), "off", ParseTrace, nullptr, "tracing into the host log"},
      {{"DOOR_WATCH"},
       "the path of a Unix socket",
       "none",
       ParsePath<&Settings::watch>,
       nullptr,
       "for morvante-watch: the local screen and keys\n"
       "from any terminal (the door's user and root only)"},
      {{"DOOR_DATA"},
       "a directory",
       "/var/lib/morvante",
       ParsePath<&Settings::data>,
       CheckDir,
       "the door's own files: the callers list and statistics\n"
       "of drop-file mode, its log directory logs/, and the\n"
       "node locks node<N>.lock of every form"},
      {{"DOOR_BOARD"},
       "the path of a file",
       "/etc/morvante/board.txt",
       ParsePath<&Settings::board>,
       CheckNotDir,
       "the board description of drop-file mode, in mkbbs's\n"
       "format: the node's configuration, new callers' defaults"},
      {{"DOOR_NODES"},
       "FIRST-LAST, nodes of 1 to 225",
       "no pool: the node of the command line or drop file",
       ParseNodes,
       nullptr,
       "a pool of nodes (as --nodes): the first free one is taken"},
      {{"DOOR_DROPFILE_LINE"},
       "telnet or raw, either with ,utf8 or ,auto",
       "telnet",
       ParseDropFileLine,
       nullptr,
       "how a drop file's socket is served: raw behind a\n"
       "socket bridge or a board that speaks telnet itself"},
      {{"DOOR_WEB_ORIGIN"},
       "scheme://host[:port], e.g. https://bbs.example.org",
       "any",
       ParseOrigin,
       nullptr,
       "the page a web caller's WebSocket must come from\n"
       "(its Origin); others are refused with 403"},
  };
  return rows;
}

// A row with a prefix alone leaves first at 0, which is no character a name could hold.
bool IsFamily(const SettingName& n) { return n.first != 0; }

// A family's shape with no member's key (a port out of range, a drive in
// lower case): the family it misses. A digit family needs a digit there.
const SettingRow* NearMiss(const std::string& name) {
  // More than one family can fit a name. DOOR_COM9_UART fits DOOR_COM with "9_UART" in the middle
  // and DOOR_COM.._UART with "9"; the longer suffix wins, so the message speaks of the UART
  // settings.
  const SettingRow* best = nullptr;
  for (const SettingRow& row : Rows()) {
    const SettingName& n = row.name;
    const std::string_view prefix = n.prefix, suffix = n.suffix;
    // The length is tested first so that prefix and suffix cannot overlap in a short name and the
    // length of the middle below cannot wrap around.
    if (!IsFamily(n) || name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
      continue;
    const std::string_view middle = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const bool digits = n.first >= '0' && n.first <= '9';
    // DOOR_COMPORT has "PORT" in the middle and is passed over here, so it is reported as an
    // unknown setting and not as a wrong port number. A drive family has no such test:
    // DOOR_DRIVE_c and DOOR_DRIVE_ both count as near misses.
    if (digits && (middle.empty() || middle[0] < '0' || middle[0] > '9')) continue;
    if (!best || suffix.size() > std::string_view(best->name.suffix).size()) best = &row;
  }
  return best;
}

// The row must be a family, since both ends of its range are written out: "no such port setting;
// ports are DOOR_COM1 to DOOR_COM8".
std::string NearMissWords(const SettingRow& row) {
  const bool digits = row.name.first >= '0' && row.name.first <= '9';
  const std::string kind = digits ? "port" : "drive";
  return "no such " + kind + " setting; " + kind + "s are " + SettingNameOf(row, row.name.first) + " to " +
         SettingNameOf(row, row.name.last) + (digits ? "" : " (upper case)");
}

std::string UnknownWords() {
  std::string names;
  for (const SettingRow& row : Rows()) names += (names.empty() ? "" : ", ") + SettingDisplayName(row);
  return "unknown setting; the door reads " + names + " (see morvante --help)";
}

}  // namespace

std::span<const SettingRow> SettingRows() { return Rows(); }

// The key is written only when a row is found; on null it keeps what the caller had in it.
const SettingRow* FindSetting(const std::string& name, char& key) {
  for (const SettingRow& row : Rows()) {
    const SettingName& n = row.name;
    const std::string_view prefix = n.prefix, suffix = n.suffix;
    if (!IsFamily(n)) {
      if (name == prefix) {
        key = 0;
        return &row;
      }
      continue;
    }
    // The exact length keeps the two COM families apart: DOOR_COM1 has 9 characters and
    // DOOR_COM1_UART 14. The order of the rows therefore does not matter to the search.
    if (name.size() == prefix.size() + 1 + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
      const char c = name[prefix.size()];
      if (c >= n.first && c <= n.last) {
        key = c;
        return &row;
      }
    }
  }
  return nullptr;
}

// The key is put in unchecked, so one outside the family's range gives a name that FindSetting
// does not know.
std::string SettingNameOf(const SettingRow& row, char key) {
  if (!IsFamily(row.name)) return row.name.prefix;
  return std::string(row.name.prefix) + key + row.name.suffix;
}

std::string SettingDisplayName(const SettingRow& row) {
  if (!IsFamily(row.name)) return row.name.prefix;
  return std::string(row.name.prefix) + row.name.first + ".." + row.name.last + row.name.suffix;
}

// Refusals are collected and the loop goes on, so one run reports every bad setting, in the order
// of their names.
SettingsRead ReadSettings(const std::map<std::string, std::string>& env, bool checkHost) {
  SettingsRead r;
  constexpr std::string_view kDoor = "DOOR_";
  // The map is sorted, so the names that begin with DOOR_ stand in one run: it starts at the lower
  // bound and ends at the first name without the prefix.
  for (auto it = env.lower_bound(std::string(kDoor)); it != env.end() && it->first.starts_with(kDoor); ++it) {
    const auto& [name, value] = *it;
    const std::string refused = name + "=" + value + ": ";
    char key = 0;
    const SettingRow* row = FindSetting(name, key);
    // The name is judged before the value, so an unknown name is an error even when its value is
    // empty.
    if (!row) {
      const SettingRow* near = NearMiss(name);
      r.errors.push_back(refused + (near ? NearMissWords(*near) : UnknownWords()));
      continue;
    }
    // An empty value counts as unset: DOOR_DRIVE_C= leaves drive C at "/" and never reaches the
    // parser.
    if (value.empty()) continue;
    std::string error;
    // A refused value skips the host check, so a variable gives at most one error. Some parsers
    // store before they judge, so r.settings may hold a refused value while errors is not empty.
    if (!row->parse(value, key, r.settings, error)) {
      r.errors.push_back(refused + (error.empty() ? "takes " + std::string(row->takes) : error));
      continue;
    }
    if (checkHost && row->check) {
      error = row->check(value, key);
      if (!error.empty()) r.errors.push_back(refused + error);
    }
  }
  return r;
}

std::string SettingsHelp() {
  // The text in a column from 22 to 80; a line too long is broken at a
  // blank and goes on under its own indent.
  constexpr std::size_t kColumn = 22, kWidth = 80 - kColumn;
  std::string out;
  // `first` is taken by value and used up: it labels the first line written and is then cleared,
  // so the later lines start with 22 blanks. An empty text writes nothing, not even its label.
  auto lines = [&](std::string_view text, std::string first) {
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      // A line of blanks only makes the search return npos; the minimum caps that at the line's
      // length.
      const std::string indent(std::min(line.find_first_not_of(' '), line.size()), ' ');
      bool more = false;
      while (!line.empty()) {
        // The first piece still carries its own leading blanks; a continuation gets them added, so
        // it has that much less room.
        const std::size_t room = kWidth - (more ? indent.size() : 0);
        std::size_t cut = line.size();
        if (cut > room) {
          const std::size_t blank = line.rfind(' ', room);
          // On the first piece a blank inside the indent is no place to break, as it would write a
          // line of nothing but blanks. A word too long for the room is cut hard at the room's
          // width instead.
          cut = blank == std::string_view::npos || blank <= indent.size() ? room : blank;
        }
        first.resize(kColumn, ' ');
        out += first + (more ? indent : std::string()) + std::string(line.substr(0, cut)) + '\n';
        first.clear();
        more = true;
        line.remove_prefix(cut);
        while (line.starts_with(' ')) line.remove_prefix(1);
      }
    }
  };
  for (const SettingRow& row : Rows()) {
    std::string name = "  " + SettingDisplayName(row);
    // The padding above cuts a label longer than the column, so such a name gets a line of its
    // own. "  DOOR_DROPFILE_LINE" has 20 characters and still fits.
    if (name.size() >= kColumn) {
      out += name + "\n";
      name.clear();
    }
    lines(row.takes, name);
    lines(row.help, "");
    lines(std::string("default: ") + row.byDefault, "");
  }
  return out;
}

}  // namespace host

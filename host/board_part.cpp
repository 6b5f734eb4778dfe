#include "host/board_part.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "board/bbs.h"
#include "board/description.h"
#include "host/cp437.h"
#include "kit/records/records.h"

namespace host {

namespace fs = std::filesystem;

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool ReadText(const std::string& path, std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = std::strerror(errno);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return error.empty();
}

// "C:\TAVROX\CONFIG.1" in the canonical spelling: the name's part before
// the number, e.g. "\TAVROX\CONFIG.", and the number; -1 when the path is
// not dir + stem + number.
int NumberedIn(const std::string& canonical, const std::string& canonicalStem) {
  if (canonical.rfind(canonicalStem, 0) != 0 || canonical.size() == canonicalStem.size()) return -1;
  const std::string rest = canonical.substr(canonicalStem.size());
  if (rest.size() > 3 || rest.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(rest);
}

// The record image of the node's section, else of the lowest-numbered one
// of its kind; false when the description has none.
template <typename Record>
bool PickImage(const board::BoardPlan& plan, const std::string& stem, int node, Record& out) {
  const std::string canonicalStem = board::CanonicalDos(stem, plan.layout);
  int best = -1;
  for (const board::FileImage& f : plan.files) {
    const int n = NumberedIn(board::CanonicalDos(f.dosPath, plan.layout), canonicalStem);
    if (n < 0 || f.bytes.size() != sizeof(Record)) continue;
    if (best < 0 || n == node || (best != node && n < best)) {
      std::memcpy(&out, f.bytes.data(), sizeof(Record));
      best = n;
    }
  }
  return best >= 0;
}

bool IsNumberedIn(const std::string& canonical, const board::BoardLayout& l, const std::string& stem) {
  return NumberedIn(canonical, board::CanonicalDos(stem, l)) >= 0;
}

// The files the run writes itself or takes from the data directory.
bool RunsOwn(const board::FileImage& f, const board::BoardLayout& l) {
  const std::string c = board::CanonicalDos(f.dosPath, l);
  return IsNumberedIn(c, l, l.home + "\\CONFIG.") || IsNumberedIn(c, l, l.dataDir + "\\TAVDOOR.") ||
         IsNumberedIn(c, l, l.dataDir + "\\SXDOOR.") || c == board::CanonicalDos(l.dataDir + "\\LASTCALL.DAT", l) ||
         (IsNumberedIn(c.substr(0, c.size() > 4 ? c.size() - 4 : 0), l, l.dataDir + "\\BBS") &&
          c.size() > 4 && c.substr(c.size() - 4) == ".DAT");
}

// A file that belongs to one node: CONFCFG.<n>, STRS<l>.<n> and the like.
// Gives the path before the number and the number; -1 for any other file.
int PerNode(const std::string& canonical, std::string& stem) {
  static constexpr const char* kKinds[] = {"CONFCFG.", "CONFDATA.", "EVENTS.", "STRS"};
  const std::size_t dot = canonical.rfind('.');
  const std::size_t slash = canonical.rfind('\\');
  if (dot == std::string::npos || dot + 1 == canonical.size() || dot + 4 < canonical.size() ||
      canonical.find_first_not_of("0123456789", dot + 1) != std::string::npos)
    return -1;
  const std::string name = canonical.substr(slash == std::string::npos ? 0 : slash + 1);
  bool known = false;
  for (const char* k : kKinds) known |= name.rfind(k, 0) == 0;
  if (!known) return -1;
  stem = canonical.substr(0, dot + 1);
  return std::stoi(canonical.substr(dot + 1));
}

// The description's files for this node: what the run does not write
// itself, and of each node's own files the node's, or else the lowest
// node's as the node's: a description of one node serves a pool.
std::vector<board::FileImage> NodesFiles(const board::BoardPlan& plan, int node) {
  std::map<std::string, std::pair<int, const board::FileImage*>> chosen;  // stem: node, file
  std::vector<board::FileImage> files;
  for (const board::FileImage& f : plan.files) {
    if (RunsOwn(f, plan.layout)) continue;
    std::string stem;
    const int n = PerNode(board::CanonicalDos(f.dosPath, plan.layout), stem);
    if (n < 0) {
      files.push_back(f);
      continue;
    }
    auto [it, fresh] = chosen.try_emplace(stem, n, &f);
    if (!fresh && it->second.first != node && (n == node || n < it->second.first)) it->second = {n, &f};
  }
  for (const auto& [stem, pick] : chosen) {
    board::FileImage f = *pick.second;
    f.dosPath = stem + std::to_string(node);
    files.push_back(std::move(f));
  }
  return files;
}

std::string TimeNow() { return board::TimeOfDayNow(); }

UserSessionRecord SessionOf(const board::BoardPlan& plan, int node, const DropFile& d) {
  UserSessionRecord u{};
  u.ScreenLength = 24;
  u.TerminalType = "ANS";
  u.SecondsLeft = 3600;
  u.SecurityLevel = 10;
  u.StatusLineOn = 1;
  u.Calls = 1;
  // A new caller as the board describes one: its settings for a call, not
  // the person the description's drop file was (name, place, figures).
  if (UserSessionRecord t{}; PickImage(plan, plan.layout.dataDir + "\\TAVDOOR.", node, t)) {
    u.ScreenLength = t.ScreenLength;
    u.TerminalType = t.TerminalType;
    u.SecondsLeft = t.SecondsLeft;
    u.SecurityLevel = t.SecurityLevel;
    u.StatusLineOn = t.StatusLineOn;
    u.Language = t.Language;
    u.Protocol = t.Protocol;
    u.Conference = t.Conference;
    u.ConfAccess = t.ConfAccess;
    u.ByteLimit = t.ByteLimit;
    u.LogWhenLocal = t.LogWhenLocal;
  }
  if (!d.name.empty()) u.UserName = std::string_view(RecordText(d.name));
  if (!d.realName.empty()) u.RealName = std::string_view(RecordText(d.realName));
  if (!d.location.empty()) u.Location = std::string_view(RecordText(d.location));
  if (d.security >= 0) u.SecurityLevel = static_cast<uint8_t>(d.security > 255 ? 255 : d.security);
  if (d.minutesLeft >= 0) u.SecondsLeft = d.minutesLeft > 1000000 ? 60000000 : d.minutesLeft * 60;
  if (d.screenLength > 0) u.ScreenLength = static_cast<uint8_t>(d.screenLength > 255 ? 255 : d.screenLength);
  if (d.timesOn >= 0) u.Calls = d.timesOn;
  if (d.ansi >= 0) u.TerminalType = d.ansi ? "ANS" : "ASC";
  if (d.speed > 0) {
    const std::string speed = std::to_string(d.speed);
    u.OnlineBaud = std::string_view(speed);
    u.BaudText = std::string_view(speed);
  }
  u.TimeBase = std::string_view(TimeNow());
  u.DropNode = static_cast<uint8_t>(node);
  u.LocalOnly = d.comm == DropFile::kLocal;
  return u;
}

NodeConfigRecord ConfigOf(const board::BoardPlan& plan, int node, const DropFile& d) {
  board::BbsTree layoutOnly("/", plan.layout);  // the layout's directories, nothing written
  NodeConfigRecord c = layoutOnly.Config();
  PickImage(plan, plan.layout.home + "\\CONFIG.", node, c);
  // The run's own drop file is the one read.
  c.ReadSxDoor = 0;
  if (d.comm == DropFile::kLocal) {
    c.ComSpeed = 0;
  } else {
    c.ComSpeed = d.speed > 0 ? static_cast<int32_t>(d.speed) : 38400;
    if (c.ComDriver != 1 && c.ComDriver != 2) c.ComDriver = 2;
    if (c.ComPort < 1 || c.ComPort > 8) c.ComPort = 1;
  }
  return c;
}

// Links in the run's data directory to the callers list and the
// statistics files of the data directory: LASTCALL.DAT always (a link to
// nothing reads as no list yet), BBS<n>.DAT for each there is.
bool LinkData(const std::string& runData, const std::string& dataDir, std::string& error) {
  auto link = [&](const std::string& target, const std::string& name) {
    if (::symlink(target.c_str(), (runData + "/" + name).c_str()) == 0) return true;
    error = "cannot link " + runData + "/" + name + " to " + target + ": " + std::strerror(errno);
    return false;
  };
  bool sawList = false;
  DIR* dir = ::opendir(dataDir.c_str());
  if (!dir) {
    error = "cannot read the data directory " + dataDir + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    const std::string upper = Upper(name);
    const bool stats = upper.size() > 7 && upper.rfind("BBS", 0) == 0 && upper.substr(upper.size() - 4) == ".DAT" &&
                       upper.substr(3, upper.size() - 7).find_first_not_of("0123456789") == std::string::npos;
    const bool list = upper == "LASTCALL.DAT";
    if (!stats && !list) continue;
    sawList |= list;
    if (!(ok = link(dataDir + "/" + name, upper))) break;
  }
  ::closedir(dir);
  return ok && (sawList || link(dataDir + "/LASTCALL.DAT", "LASTCALL.DAT"));
}

}  // namespace

std::string RecordText(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    bool valid = len > 0 && i + static_cast<std::size_t>(len) <= text.size();
    for (int k = 1; valid && k < len; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      valid = (cont & 0xC0) == 0x80;
      c = (c << 6) | (cont & 0x3F);
    }
    // Not UTF-8: the board wrote code page 437 already.
    if (!valid || (len == 2 && c < 0x80)) return text;
    uint8_t cp = '?';
    if (len == 1) cp = b;
    else if (!UnicodeToCp437(c, cp)) cp = '?';
    out += static_cast<char>(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::unique_ptr<BoardRun> BoardRun::Write(const std::string& descriptionPath, int node, const DropFile& drop,
                                          const std::string& dataDir, const std::string& tmpDir, std::string& error) {
  std::string text, readError;
  if (!ReadText(descriptionPath, text, readError)) {
    error = "the board description " + descriptionPath + " (DOOR_BOARD) cannot be read: " + readError;
    return nullptr;
  }
  board::BoardPlan plan;
  if (!board::ParseDescription(text, descriptionPath, plan, error)) {
    error = "the board description is refused: " + error;
    return nullptr;
  }
  std::string pattern = tmpDir + "/morvante-node" + std::to_string(node) + ".XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    error = "cannot make the run's directory under " + tmpDir + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<BoardRun> run(new BoardRun);
  run->dir_ = pattern;
  run->home_ = plan.layout.home;

  board::BoardPlan own = plan;
  own.files = NodesFiles(plan, node);
  board::BbsTree tree(run->dir_, plan.layout);
  try {
    if (!board::WritePlan(own, run->dir_, error)) return nullptr;
    const NodeConfigRecord config = ConfigOf(plan, node, drop);
    run->comPort_ = config.ComPort >= 1 && config.ComPort <= 8 ? config.ComPort : 1;
    tree.WriteConfig(node, config);
    const std::string data(config.DataDir.View());
    tree.WriteFile(data + "\\TAVDOOR." + std::to_string(node), board::Bytes(SessionOf(plan, node, drop)));
    const std::string runData = tree.HostPath(data).string();
    fs::create_directories(runData);
    if (!LinkData(runData, dataDir, error)) return nullptr;
    // The door's log and capture outlive the run, beside the callers list.
    const std::string logDir(config.LogDir.View());
    if (!logDir.empty() && board::CanonicalDos(logDir, plan.layout) != board::CanonicalDos(config.DataDir.View(), plan.layout)) {
      const fs::path runLogs = tree.HostPath(logDir);
      std::error_code ec;
      fs::create_directories(dataDir + "/logs", ec);
      // Only an empty one (WritePlan made it): a log directory that holds
      // the board's other files stays the run's.
      if (fs::remove(runLogs, ec) && ::symlink((dataDir + "/logs").c_str(), runLogs.c_str()) != 0) {
        error = "cannot link " + runLogs.string() + " to " + dataDir + "/logs: " + std::strerror(errno);
        return nullptr;
      }
    }
    run->work_ = tree.HostPath(plan.layout.doorDir).string();
    fs::create_directories(run->work_);
  } catch (const std::exception& e) {
    error = std::string("cannot write the board's files for the run: ") + e.what();
    return nullptr;
  }
  return run;
}

BoardRun::~BoardRun() {
  std::error_code ec;
  // remove_all takes links away without following them.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

}  // namespace host

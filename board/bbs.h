// A BBS tree on disk, written from readable C++ values.
//
// A tree is a host directory that DOS drive C maps to. Every file the door
// reads has a writer that puts it where the door looks for it, by the
// board's layout (the DOS directories below). Records are the kit's own
// record types, so a test fills them by field name:
//
//   board::TempBbs bbs;                       // a fresh temporary tree
//   NodeConfigRecord cfg = bbs.Config();         // directories filled in
//   cfg.ReadSxDoor = 1;
//   bbs.WriteConfig(1, cfg);                     // C:\TAVROX\CONFIG.1
//   bbs.WriteDropFile(1, board::Caller());    // C:\TAVROX\DATA\TAVDOOR.1
//   bbs.WriteLastCallers({board::Call("Bob", "Oslo")});
//   pc::Machine m(bbs.MachineConfig({"1"}));     // drive C, TAVROX, command line
//
// Text files get CR LF after every line (WriteLines); WriteFile writes bytes
// exactly. Names are written as given (upper case, as the BBS writes them);
// directories on the way are created, and an existing directory or file is
// found whatever its letter case, as the DOS services find it.
//
// To add a file kind: a writer here that builds its DOS path from the layout
// and calls WriteFile or WriteLines.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/records/records.h"
#include "log/records.h"
#include "pc/machine.h"

namespace board {

// A new, empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "morvante");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Where the board keeps things, as DOS paths on drive C.
struct BoardLayout {
  std::string home = "C:\\TAVROX";               // TAVROX: CONFIG.<n>
  std::string dataDir = "C:\\TAVROX\\DATA";      // drop files, LASTCALL.DAT, BBS<n>.DAT, EVENTS.<n>
  std::string systemDir = "C:\\TAVROX\\SYSTEM";  // STRS<l>.<n>, CONFCFG.<n>, WORDWRAP.CFG
  std::string confInfoDir = "C:\\TAVROX\\NFO";   // <access>.NFO
  std::string logDir = "C:\\TAVROX\\LOGS";       // the door writes its log and capture here
  std::string languageDirBase = "C:\\TAVROX\\LANG";  // language n's display files: base + n
  std::string doorDir = "C:\\DOORS\\MORVANTE";   // the door's working directory: MORVANTE.INI
};

// Maps DOS paths of drive C to host paths under root. A path without a drive
// and with a leading separator is on drive C; one without a leading
// separator is relative to layout.doorDir.
class BbsTree {
 public:
  explicit BbsTree(std::filesystem::path root, BoardLayout layout = {});

  const std::filesystem::path& root() const { return root_; }
  BoardLayout layout;

  // Throws std::invalid_argument for a path on another drive than C.
  std::filesystem::path HostPath(std::string_view dosPath) const;
  std::string LanguageDir(int language) const { return layout.languageDirBase + std::to_string(language); }

  // A node configuration of this board: SystemDir, DataDir, ConfInfoDir,
  // LogDir and LanguageDirs 0..5 from the layout; everything else zero (a
  // local node: ComSpeed 0).
  NodeConfigRecord Config() const;

  void WriteConfig(int node, const NodeConfigRecord& c) const;                          // home\CONFIG.<n>
  void WriteDropFile(int node, const UserSessionRecord& u, bool hidden = false) const;  // dataDir\TAVDOOR.<n>
  void WriteSxDoor(int node, const UserSessionRecord& u, bool hidden = false) const;    // dataDir\SXDOOR.<n>
  void WriteLastCallers(const std::vector<LastCallRecord>& calls) const;                // dataDir\LASTCALL.DAT, record 0 first
  void WriteStats(int n, const BoardStats& s) const;                                    // dataDir\BBS<n>.DAT
  // systemDir\STRS<language>.<node>: one 256-byte record per text, entry k
  // at record k-1. StringTable() builds the list from numbered entries.
  void WriteStrings(int language, int node, const std::vector<std::string>& records) const;
  void WriteConfCfg(int node, const std::vector<std::string>& lines) const;             // systemDir\CONFCFG.<n>
  void WriteConfData(std::string_view dosDir, int node, const std::vector<std::string>& lines) const;  // dir\CONFDATA.<n>
  void WriteNfo(std::string_view access, const std::vector<std::string>& lines) const;  // confInfoDir\<access>.NFO
  void WriteEvents(int node, const std::vector<std::string>& lines) const;              // dataDir\EVENTS.<n>
  void WriteWordWrap(const std::vector<std::string>& lines) const;                      // systemDir\WORDWRAP.CFG
  void WriteIni(const std::vector<std::string>& lines) const;                           // doorDir\MORVANTE.INI
  // A display file, by DOS path: e.g. LanguageDir(1) + "\\LOGOFF.PCB".
  void WriteDisplay(std::string_view dosPath, std::string_view bytes) const { WriteFile(dosPath, bytes); }

  void WriteFile(std::string_view dosPath, std::string_view bytes) const;
  void WriteLines(std::string_view dosPath, const std::vector<std::string>& lines) const;  // CR LF after each
  std::string ReadFile(std::string_view dosPath) const;  // empty when absent
  bool Exists(std::string_view dosPath) const;
  void Remove(std::string_view dosPath) const;

  // Gives a file the DOS hidden attribute (user.DOSATTRIB extended
  // attribute, as Samba keeps it). False when the file system keeps no
  // user attributes; a test then skips.
  bool SetHidden(std::string_view dosPath, bool hidden = true) const;

  // A machine set-up for this tree: drive C is root, TAVROX is layout.home,
  // the working directory is layout.doorDir (created), and params follow the
  // program name on the command line. The clock is the test clock unless the
  // caller sets one.
  pc::MachineConfig MachineConfig(std::vector<std::string> params = {"1"}) const;

 private:
  std::filesystem::path root_;
};

// A tree in a fresh temporary directory, removed at the end.
class TempBbs : private TempDir, public BbsTree {
 public:
  explicit TempBbs(BoardLayout layout = {}) : TempDir("morvante-bbs"), BbsTree(TempDir::path(), std::move(layout)) {}
};

// Record images as bytes, and a record from bytes.
template <typename Record>
std::string Bytes(const Record& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// A typical caller: name, location, ANSI terminal, 24-line screen, an hour
// left, security 10, language 0, DropNode = node.
UserSessionRecord Caller(int node = 1, std::string_view name = "Test Caller");
// A last-callers record of an ordinary call (TimesOn 5, no flags).
LastCallRecord Call(std::string_view name, std::string_view location = "Testville", std::string_view logonTime = "12:00:00",
                    std::string_view speed = "28800", int node = 1);
// String-table records from numbered entries (1..records); entries not
// given are empty.
std::vector<std::string> StringTable(const std::map<int, std::string>& entries, int records = 200);
// A CONFCFG line: CONFERENCE, the number right-aligned in columns 14-16, the
// name (blanks as "_") from column 20 padded to column 40, then the directory.
std::string ConferenceLine(int number, std::string_view name, std::string_view dosDir);

}  // namespace board

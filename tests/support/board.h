// A board for the door on a temporary tree, and what to read from it once the
// door has ended: the final local screen, the node status record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/bbs.h"

namespace support {

// A board filled for a run: node 1 on COM1 through the kit's UART driver
// (unless `remote` is false), an ANSI caller with hours left (counted from
// now), and `calls` ordinary calls of distinct names ("Caller 0001", ...).
struct BoardShape {
  int calls = 40;
  int screenLength = 8;  // the caller's; 0 never pauses
  bool capture = false;  // the drop file asks for the capture file
  bool statusLine = false;
  bool remote = true;    // false: a local node (ComSpeed 0)
};

// Node 1, the caller "Test Caller" whose time starts now, a string table
// with the two prompts ("Press Enter", "More?"). Change the records, then
// Write() puts them on the tree.
class Board {
 public:
  // As the fixtures make them: a local node, no calls.
  Board();
  // Filled as `shape` says, with board statistics for the calls.
  explicit Board(const BoardShape& shape);

  void Write();
  // COM1 through the kit's UART driver at 38400 8N1.
  void UseUart();

  // The door's environment: drive C, TAVROX, no console, the screen dump,
  // PATH and TERM, the sanitizers' settings; `extra` added last (its values
  // win). The line (DOOR_COM1) is set by the launch.
  std::map<std::string, std::string> Env(const std::map<std::string, std::string>& extra = {}) const;
  std::string WorkDir() const;  // the door's directory
  std::string HostPath(const std::string& dosPath) const { return bbs.HostPath(dosPath).string(); }
  std::string Path(const std::string& name) const { return (bbs.root() / name).string(); }  // beside drive C
  std::string DumpPath() const { return Path("screen.dump"); }
  std::string DataDir() const { return HostPath(bbs.layout.dataDir); }

  // The node status file, empty when absent.
  std::string NodeStatus() const { return bbs.ReadFile(bbs.layout.dataDir + "\\NODE.1"); }
  std::string Capture() const { return bbs.ReadFile(bbs.layout.logDir + "\\TAVCAP.1"); }
  std::string ActivityLog() const { return bbs.ReadFile(bbs.layout.logDir + "\\LOG1.TXT"); }

  static std::string CallerName(int i);  // the name of a shaped board's call i

  fixtures::TempBbs bbs;
  BoardShape shape;
  NodeConfigRecord config;
  UserSessionRecord caller;
  std::vector<LastCallRecord> calls;
  std::optional<BoardStats> stats;  // written by Write when set
};

// The final local screen of DOOR_SCREEN_DUMP: rows of 80 code page 437
// characters, and their attributes.
struct ScreenDump {
  static std::optional<ScreenDump> Read(const std::string& path);
  std::vector<std::string> rows;
  std::vector<std::string> attrs;
  int Find(const std::string& text) const;  // 1-based row, 0 when absent
  std::string Row(int row) const;           // 1-based; empty past the end
  // The rows as the terminal shows them afterwards: UTF-8, without trailing
  // blanks, down to the last row that holds text.
  std::vector<std::string> Utf8Rows() const;
};

// The node status record as the shutdown writes it.
struct NodeStatusCheck {
  bool ok;
  std::string why;
};
NodeStatusCheck ShutdownNodeStatus(const std::string& record, const std::string& userName);

}  // namespace support

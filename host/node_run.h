// What comes before the door on a node: the node taken (a lock held for
// the whole run, from a pool when there is one), and with --dropfile the
// board's part played from the drop file and the board description. The
// program's command line, environment and working directory are then the
// node-number form's on the run's own files, so the kit runs unchanged.
//
//   morvante NODE [entries|QUICK] [N]                 the DOS board's files, as ever
//   morvante --nodes A-B [entries|QUICK] [N]          the same on the first free node
//   morvante [--nodes A-B] --dropfile PATH [entries|QUICK] [N]
//                                                     a drop file of today; with a
//                                                     pool, {node} in PATH is the node
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace host {

inline constexpr const char* kBusyText = "All nodes are busy; please call again later.\r\n";
inline constexpr const char* kDefaultDataDir = "/var/lib/morvante";
inline constexpr const char* kDefaultBoard = "/etc/morvante/board.txt";

// DOOR_DROPFILE_LINE: how a drop file's socket is served, "telnet" (the
// default) or "raw", either with ",utf8" or ",auto" as on DOOR_COMn.
bool CheckDropFileLine(const std::string& value, std::string& error);

class NodeRun {
 public:
  virtual ~NodeRun() = default;
  // Lines for the host log once it is open: what the run was made of, and
  // warnings.
  std::vector<std::string> notes, warnings;
  // After the door: the callers list's record brought up to date from the
  // kit's state (time online, chat, lost carrier).
  virtual void End() {}
};

// Takes the node and prepares the run before the host side starts. On a
// refusal (node busy, a drop file or setting that cannot be used) the
// caller's line has had its sentence where there is one, the host log the
// reason, and the exit code is given (1); otherwise -1, with args, env and
// workDir rewritten and `run` holding what lasts until the program's end.
int StartNodeRun(std::vector<std::string>& args, std::map<std::string, std::string>& env, std::string& workDir,
                 std::unique_ptr<NodeRun>& run);

}  // namespace host

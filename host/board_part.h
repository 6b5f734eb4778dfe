// The board's part on a board that does not write the DOS board's files:
// the node's CONFIG.<node> from the board description (mkbbs's text
// format), its TAVDOOR.<node> from the drop file, in a directory of this
// run's own that becomes drive C. The callers list and the statistics are
// the ones of the data directory (DOOR_DATA): the run's DataDir holds links
// to them, and its LogDir is a link to DATA/logs, so nothing the door keeps
// is lost when the run's directory goes.
#pragma once

#include <memory>
#include <string>

#include "host/dropfile.h"

namespace host {

class BoardRun {
 public:
  // Writes the run's directory under `tmpDir` for `node`. Null and a
  // sentence for the host log when the description cannot be read or the
  // files cannot be written; nothing is left behind then.
  static std::unique_ptr<BoardRun> Write(const std::string& descriptionPath, int node, const DropFile& drop,
                                         const std::string& dataDir, const std::string& tmpDir, std::string& error);
  ~BoardRun();  // removes the run's directory (the links, not what they name)
  BoardRun(const BoardRun&) = delete;
  BoardRun& operator=(const BoardRun&) = delete;

  const std::string& driveC() const { return dir_; }    // host path of drive C
  const std::string& home() const { return home_; }     // TAVROX, a DOS path
  const std::string& workDir() const { return work_; }  // host path of the door's directory
  int comPort() const { return comPort_; }              // the COM port of a remote node, 1..8

 private:
  BoardRun() = default;
  std::string dir_, home_, work_;
  int comPort_ = 1;
};

// The text of a drop file's field as the records hold it: UTF-8 becomes
// code page 437 ('?' where it has no character), anything else is kept.
std::string RecordText(const std::string& text);

}  // namespace host

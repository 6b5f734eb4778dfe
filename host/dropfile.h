// The drop files boards write today (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF),
// read as leniently as boards write them: CR LF or LF, trailing blanks,
// blanks in numbers, fewer lines than the form has (an older form is a
// prefix of the newer). What a file does not carry stays unknown, for the
// board part to fill as for a new caller. A password line is never read.
#pragma once

#include <string>
#include <string_view>

namespace host {

enum class DropKind { kDoor32, kDoorSys, kDorInfo };
const char* DropKindName(DropKind kind);

inline constexpr int kMaxNodeNumber = 225;

struct DropFile {
  DropKind kind = DropKind::kDoor32;
  enum Comm { kLocal, kSerial, kSocket } comm = kLocal;
  int handle = -1;           // kSocket: the inherited descriptor
  bool handleGiven = false;  // line 2 holds a number
  int comPort = 0;           // DOOR.SYS, DORINFO: the COM port (0 local)
  long speed = 0;            // bits per second, 0 when not given
  std::string name;          // what the callers list shows: the alias, else the real name
  std::string realName;
  std::string location;
  int security = -1;         // -1: not given
  int minutesLeft = -1;
  int screenLength = -1;
  int timesOn = -1;
  int ansi = -1;             // 1 ANSI (or better), 0 plain text, -1 not given
  int node = 0;              // 0: the file names none
  std::string software;      // DOOR32.SYS: the board's name and version
};

// Reads the drop file at `path`; its kind from the file's name (any letter
// case), else from its first line. False and a sentence for the host log
// when it cannot be read, is empty or is not a drop file.
bool ReadDropFile(const std::string& path, DropFile& out, std::string& error);
// The same from the file's bytes; `fileName` decides the kind as above.
bool ParseDropFile(std::string_view text, std::string_view fileName, DropFile& out, std::string& error);

}  // namespace host

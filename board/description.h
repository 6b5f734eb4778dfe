// A board described in a small text file, as mkbbs reads it.
//
//   # a comment; blank lines are ignored
//   [layout]                     DOS directories of the board (BoardLayout);
//   dataDir = C:\BBS\DATA        keys: home dataDir systemDir confInfoDir
//                                logDir languageDirBase doorDir
//   [config 1]                   home\CONFIG.1; starts with the layout's
//   BoardName = The Board        directories (BbsTree::Config), the rest zero
//   ComSpeed = 38400
//   SysopMacros[3] = "Hello!\r"
//   [dropfile 1]                 dataDir\TAVDOOR.1, all zero to start with
//   [sxdoor 1 hidden]            dataDir\SXDOOR.1, with the DOS hidden attribute
//   [lastcall]                   one record appended to dataDir\LASTCALL.DAT
//   [stats 1]                    dataDir\BBS1.DAT
//   [strings 0 1]                systemDir\STRS0.1: "72 = text" sets entry 72;
//   records = 200                how many 256-byte records (200 unless given)
//   [confcfg 1] [nfo A] [events 1] [wordwrap] [ini]
//                                text files where the door looks for them
//   [file C:\BBS\LANG1\LOGOFF.PCB]   any file, by DOS path
//
// Record sections take `Field = value` with the field names of the records
// (kit/records/records.h, log/records.h); `Name[i]` for an array entry.
// Numbers: decimal or 0x hex, within the field's range; flags 0 or 1; texts
// within the field's capacity. A value is taken literally (surrounding blanks
// trimmed), so paths need no doubling; a value in double quotes may hold the
// escapes \\ \" \t \r \n \e \xHH. Bytes above 127 only as \xHH. A drop
// file's `TimeBase = now` is the time of day the board is written, so that
// the caller's time starts then. Every directory of the layout is made.
//
// Text-file sections take content lines: `|text` is the text after the bar,
// literally; `"text"` is the text with escapes. Each is followed by CR LF,
// except a quoted line ending in \c. A section without content lines writes
// an empty file. The word `hidden` after a section's arguments marks its file
// hidden (not for [layout] and [lastcall]).
//
// A description is refused as a whole, with the file and line of the first
// fault: an unknown section, field or key, a value that does not fit its
// field, a malformed line, a field or file given twice.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "board/bbs.h"

namespace board {

struct FileImage {
  std::string dosPath;
  std::string bytes;
  bool hidden = false;
};

struct BoardPlan {
  BoardLayout layout;
  std::vector<FileImage> files;  // in the order of the description
};

// A DOS path on drive C in one spelling (upper case, backslashes, relative
// paths under the layout's doorDir), to tell that two name one file.
std::string CanonicalDos(std::string_view path, const BoardLayout& layout);

// Reads a description. On a fault gives false and "<fileName>:<line>: <what>".
bool ParseDescription(std::string_view text, std::string_view fileName, BoardPlan& plan, std::string& error);

// Writes the planned files under root (created when missing). False and a
// message when a file cannot be written or hidden.
bool WritePlan(const BoardPlan& plan, const std::filesystem::path& root, std::string& error);

// HH:MM:SS of the host's clock: what a description's "TimeBase = now" becomes.
std::string TimeOfDayNow();

}  // namespace board

// DOS services: files, directory search, environment, command line, clock,
// delay, speaker, heap and program end.
//
// File operations return the DOS error number (0 on success): that is the
// "tested" kind, whose caller handles the error. Wrapping one in Check() makes
// it the "checked" kind, whose failure ends the program as a run-time error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pc/file_replace.h"
#include "pc/machine.h"

namespace pc {

// The DOS state of one machine: open-mode byte, run-time error hooks, heap,
// speaker. Filled in by the DOS services.
class Dos {
 public:
  explicit Dos(std::size_t heapBytes);
  ~Dos();
  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

constexpr uint16_t kErrFileNotFound = 2;
constexpr uint16_t kErrPathNotFound = 3;
constexpr uint16_t kErrTooManyFiles = 4;
constexpr uint16_t kErrAccessDenied = 5;
constexpr uint16_t kErrInvalidHandle = 6;
constexpr uint16_t kErrNoMoreFiles = 18;
constexpr uint16_t kErrDiskRead = 100;   // read past the end of a file
constexpr uint16_t kErrDiskWrite = 101;  // disk write error (full disk)
constexpr uint16_t kErrFileNotOpen = 103;
constexpr uint16_t kErrNotOpenForInput = 104;
constexpr uint16_t kErrNotOpenForOutput = 105;
constexpr uint16_t kErrOutOfMemory = 203;
constexpr uint16_t kErrInvalidPointer = 204;  // FreeMem of a block that is not allocated

// Program end. Halt and RunError unwind to main (or to a test) with this; it
// is the only exception in the system. The reason is the message the program
// ended with, in code page 437 (empty when it gave none, and for a run-time
// error, which the code says).
struct ProgramEnd {
  int code;
  bool runError;
  std::string reason;
};
[[noreturn]] void Halt(int code, std::string_view reason = {});
// Runs the run-time-error hooks, writes "Runtime error <n>" on the local
// console and ends the program with the number as exit code.
[[noreturn]] void RunError(int code);
// The checked kind of operation: a non-zero error is a run-time error.
void Check(uint16_t error);
// Called by RunError before it writes its line (the kit gives the port and
// its vector back here). Hooks are cleared with the machine.
void AddRunErrorHook(void (*hook)());
void ClearRunErrorHooks();

// The run time's open mode for typed and untyped files (2 at start). 42h is
// read/write, deny none. The host file system has no share modes, so the
// value is kept for the program's sake only.
uint8_t GetFileMode();
void SetFileMode(uint8_t mode);

// DOS file attributes.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kAttrAnyFile = 0x3F;

// A file of fixed-size records.
struct RecordFile {
  int fd = -1;
  uint16_t recordSize = 128;
  std::string hostPath;
  Replacement replacement;  // Rewrite: the file written aside
  bool writeFailed = false;
};
// A record size of 0 gives kErrInvalidHandle.
uint16_t Reset(RecordFile& f, std::string_view dosPath, uint16_t recordSize);    // open, for reading
// Create or truncate. The file is replaced whole: written aside and renamed
// over the old one (or into place) by Close, so that a reader or a kill
// finds the old records or the new ones, never an empty file; after a write
// that failed the old file stays. Where a file cannot be written aside (a
// device, a file of several names, a directory the process may not write)
// it is truncated and written in place.
uint16_t Rewrite(RecordFile& f, std::string_view dosPath, uint16_t recordSize);
uint16_t ReadRecord(RecordFile& f, void* record);          // 100 when a whole record is not there
// Up to count records in one read of the host file; got says how many whole
// ones came. Fewer than count is no error (the end of the file): a part of a
// record there is left unread, the position at its start, as ReadRecord
// leaves it. An error reading gives 100 (104 on a file not open for reading).
uint16_t ReadRecords(RecordFile& f, void* records, uint16_t count, uint16_t& got);
uint16_t WriteRecord(RecordFile& f, const void* record);   // 101 when it cannot be written whole
uint16_t Seek(RecordFile& f, int32_t recordNumber);        // from 0; negative: 100
uint16_t FileSize(RecordFile& f, int32_t& records);        // whole records
uint16_t Close(RecordFile& f);

// A text file read by line and by character, or written.
struct TextFile {
  int fd = -1;
  bool output = false;
  std::string hostPath;
  std::size_t bufferSize = 128;  // the run time's default; SetTextBuf changes it
  std::unique_ptr<uint8_t[]> buffer;
  std::size_t pos = 0, end = 0;  // read position and fill of the buffer
  bool atEof = false;            // nothing more to read from the host file
  uint16_t pendingError = 0;     // a read error met by Eoln or Eof, given by the next read
  // Written, the file grows by whole lines (see WriteText).
  int64_t lineStart = -1;  // where the line being written began; -1: not known
  int64_t writtenTo = -1;  // where the last write of ours ended
  bool dropLine = false;   // the rest of a line cut short is not written
  Replacement replacement;  // RewriteText of an existing file: the file written aside
  bool writeFailed = false;
  TextFile() = default;
  // A file still open when it goes away is closed without a flush, as DOS
  // closes handles at program end and a lost buffer stays lost; a
  // replacement not closed is not finished, the old file stays.
  ~TextFile();
  TextFile(TextFile&& other) noexcept;
  TextFile& operator=(TextFile&& other) noexcept;
};
void SetTextBuf(TextFile& f, std::size_t bytes);  // before the open
uint16_t ResetText(TextFile& f, std::string_view dosPath);   // open for reading
// Create or truncate, for writing. An existing file is replaced whole, as
// Rewrite replaces it (see there); a new one is made in place and grows as
// it is written, for a reader following it.
uint16_t RewriteText(TextFile& f, std::string_view dosPath);
uint16_t AppendText(TextFile& f, std::string_view dosPath);  // open for writing at the end
// Reads up to the line end; a longer line is cut to maxLen and the rest of it
// skipped. A CR LF or a lone CR is consumed; a Ctrl-Z or the end of the file
// stays, so that Eof holds after the last line. A lone LF is text.
uint16_t ReadLine(TextFile& f, std::string& line, std::size_t maxLen = 255);
// Reads one character; at the end of the file it gives Ctrl-Z (26).
uint16_t ReadChar(TextFile& f, uint8_t& ch);
// End of line: the next character is CR or Ctrl-Z, or the file is at its end.
bool Eoln(TextFile& f);
// End of file: the file is at its end or the next character is Ctrl-Z.
bool Eof(TextFile& f);
// A written text file grows by whole lines: when a write stops short (a
// full disk, the file-size limit) the part of the line it wrote is taken
// back, as a part of a record is, and the rest of that line is not written,
// so that no reader finds a line cut short or two lines run together. That
// holds while only this handle writes the file; a file another process
// appended to since the line began is left as it is.
uint16_t WriteText(TextFile& f, std::string_view text);
uint16_t WriteLine(TextFile& f, std::string_view text);  // text, CR, LF
uint16_t CloseText(TextFile& f);                          // flushes

// Directory search. FindFirst with attribute kAttrArchive finds normal and
// archive files only; hidden, system and directory entries need their bit.
// Of several matches the first in case-insensitive name order is given ("."
// and ".." are never given). No match: 18 for a pattern with wildcards, 2
// for a plain name.
struct SearchRec {
  uint8_t attr = 0;
  uint32_t time = 0;  // packed DOS date (high word) and time (low word)
  int32_t size = 0;
  std::string name;
};
uint16_t FindFirst(std::string_view dosPattern, uint8_t attr, SearchRec& found);  // 0, 2, 3 or 18

// Host path of a DOS path through the drive table: "\" and "/" separate, a
// drive letter goes through the table, no drive means drive C (a leading
// separator is its root) or the working directory. Existing components are
// found case-insensitively; a missing last component keeps its spelling.
// Gives false when the drive is not mapped.
bool MapPath(std::string_view dosPath, std::string& hostPath);

// Environment and command line.
std::string GetEnv(std::string_view name);
// The entry GetEnv reads in an environment: the name as written, else the
// first whose name matches whatever its case, as DOS finds it. Null: none.
const std::pair<const std::string, std::string>* FindEnv(const std::map<std::string, std::string>& env,
                                                         std::string_view name);
int ParamCount();
std::string ParamStr(int i);  // 0: the program; past the end: empty

// Clock.
DateTime Now();
void GetTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths);
void GetDate(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek);
void Delay(uint32_t ms);  // keeps idling (redraw, flush) while it waits
void Sound(uint16_t hertz);
void NoSound();
uint16_t SpeakerHertz();  // 0 when silent

// The heap: a fixed-size arena, so that running out of memory is real.
void* GetMem(std::size_t bytes);  // run-time error 203 when it does not fit; memory is zeroed
void FreeMem(void* p, std::size_t bytes);
std::size_t MemAvail();  // free bytes in all
std::size_t MaxAvail();  // largest free block

}  // namespace pc

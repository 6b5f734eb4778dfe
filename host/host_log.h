// The host log: one line per event a sysop needs (start, end, start-up
// failures, run-time errors with the files they were about, warnings), and
// the DOOR_TRACE categories, beside the board's own activity log.
//
// Lines go to standard error unless it is the caller's line, and to
// DOOR_LOG=FILE when set: opened O_APPEND and written one whole line per
// write(), so that many nodes can share the file; a line cut short (a full
// disk) is never continued by the next, which starts on a line of its own.
// Nothing of it is ever sent to the caller. Where standard error is the
// journal (JOURNAL_STREAM), its lines go without the time and the program's
// name, which the journal adds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class TraceCategory { kLine, kTelnet, kUart, kFiles, kKeys };

// "line,telnet,..." to a mask; false with the unknown word in `bad`.
bool ParseTraceCategories(const std::string& value, unsigned& mask, std::string& bad);
// The words ParseTraceCategories takes ("all" last), and as a phrase for messages.
std::vector<std::string> TraceCategoryNames();
const char* TraceCategoryWords();

// Where the lines go. `toStderr` is false when standard error is the
// caller's line. An empty path: no log file. False, and a message, when the
// file cannot be opened.
bool HostLogOpen(const std::string& path, bool toStderr, std::string& error);
// While the sysop's screen owns the terminal on standard error, the lines
// go to the log file only, so that the final screen stays as the door left
// it; the urgent ones (a start-up failure the screen may not show) are held
// and written when the screen is given back.
void HostLogHoldStderr(bool hold);
void HostLogSetNode(int node);
void HostLogSetTrace(unsigned mask);
bool Tracing(TraceCategory category);

void HostLog(const std::string& text);
void HostLogUrgent(const std::string& text);
void HostTrace(TraceCategory category, const std::string& text);
// Bytes for a trace line: printable ASCII as it is, the rest as \xHH, at
// most `max` bytes and then the count of the rest.
std::string TraceBytes(const uint8_t* p, std::size_t n, std::size_t max = 48);
// The text of a log line as it is written: control bytes (C0, DEL, the C1
// controls of UTF-8) and bytes that are not UTF-8 become \xHH, so that what
// a file or a setting holds can neither end the line nor reach a terminal
// as an escape sequence. Every line goes through it.
std::string LogVisible(std::string_view text);
// Flushes held lines and closes the file.
void HostLogClose();

// Standard error is the same open file as one of these descriptors (the
// caller's socket under inetd, or a stdio caller's pipe).
bool StderrIsOneOf(const int* fds, int count);

// Hooked into the virtual PC's file operations: the failures are kept (the
// last one is told with a run-time error or a start-up failure), and with
// DOOR_TRACE=files every operation is logged.
void HostLogWatchFiles();
// The last failed file operation, as a sentence: what was tried on the host.
// Empty when none failed.
std::string LastFileFailure();

// The DOS error's meaning ("path not found").
std::string DosErrorText(int code);

}  // namespace host

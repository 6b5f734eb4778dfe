// One opener per kind of line end; host::OpenLineEnd (line_factory.h) parses
// the setting and calls these. Each gives null and a message on failure.
#pragma once

#include <termios.h>

#include <chrono>
#include <memory>
#include <string>

#include "host/charset.h"
#include "host/line_codec.h"
#include "host/line_host.h"

namespace host {

// `charset` is the caller's terminal's (",utf8", ",auto"); code page 437 by default.
using CharsetMode = LineCharset::Mode;

// The codecs between a line's wire and the door, as its options choose:
// telnet or the bytes as they are on the wire, then the translation for a
// caller whose terminal speaks UTF-8 (or may: ",auto").
CodecChain ConnectionChain(bool telnet, CharsetMode charset);
// A web caller's, after the upgrade: the WebSocket, then UTF-8 (a browser's
// terminal speaks it).
CodecChain WebChain();

// The caller on standard input and output, raw bytes.
std::shared_ptr<HostLine> OpenStdioLine(std::string& error, CharsetMode charset = CharsetMode::kCp437);
// An inherited descriptor: a connected socket (or a pipe, for tests).
std::shared_ptr<HostLine> OpenFdLine(int fd, bool telnet, std::string& error,
                                     CharsetMode charset = CharsetMode::kCp437);
// A connection the line owns from now on (an inherited one, checked, or one
// the door accepted), `name` for messages.
std::shared_ptr<HostLine> ServeConnection(int fd, std::string name, bool telnet, CharsetMode charset);
// The same with a chain of the caller's choosing; `alreadyRead` is what came
// off the connection before (the chain's first input).
std::shared_ptr<HostLine> ServeConnection(int fd, std::string name, CodecChain chain, std::string alreadyRead = {});
// As above, with a bound of its own for a caller who takes nothing of what
// waits for it (five minutes above).
std::shared_ptr<HostLine> ServeConnection(int fd, std::string name, CodecChain chain, std::string alreadyRead,
                                          std::chrono::milliseconds stallLimit);
// A listening socket on addr:port (addr empty or "*": every address); the
// port actually bound goes to boundPort. -1 on failure.
int ListenTcp(const std::string& addr, const std::string& port, int& boundPort, std::string& error);
// Waits for the caller on the listening socket (wait), or serves a node in
// local use that rings when a caller knocks (no wait). Takes the socket.
std::shared_ptr<HostLine> ServeTcp(int listenFd, bool wait, bool telnet, std::string& error,
                                   CharsetMode charset = CharsetMode::kCp437);
// A node in local use: rings for a caller who knocks on listenFd, which it takes.
std::shared_ptr<HostLine> ServeLocalUse(int listenFd, bool telnet, CharsetMode charset);
// What a caller who knocks on a node in local use is told at the end, and
// what the next caller is told at once.
inline constexpr const char* kLocalUseText = "\r\nThis node is in local use. Please call again later.\r\n";
// TCP_NODELAY on a socket (nothing on anything else): the questions and the
// probe of ",auto" are small writes that each wait for the caller's answer,
// and must not also wait for the acknowledgement of the one before.
void SendSmallWritesAtOnce(int fd);
// How a serial device's modem lines are read: their TIOCM_ bits, false
// when the device has none (a pseudo-terminal). Tests give a device lines of
// their own here; null puts the device's own back.
using ModemLinesReader = bool (*)(int fd, int& bits);
void SetModemLinesReader(ModemLinesReader reader);
// The bits a second of a serial device's speed as termios codes it; the line
// is paced to it (StreamLine::HeldAtMost).
unsigned TtyBitsPerSecond(speed_t speed);
// A serial device.
std::shared_ptr<HostLine> OpenTtyLine(const std::string& path, std::string& error,
                                      CharsetMode charset = CharsetMode::kCp437);

}  // namespace host

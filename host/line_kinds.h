// One opener per kind of line end; host::OpenLineEnd (line_factory.h) parses
// the setting and calls these. Each gives null and a message on failure.
#pragma once

#include <memory>
#include <string>

#include "host/line_stream.h"

namespace host {

// `charset` is the caller's terminal's (",utf8", ",auto"); code page 437 by default.
using CharsetMode = LineCharset::Mode;

// The caller on standard input and output, raw bytes.
std::shared_ptr<StreamLine> OpenStdioLine(std::string& error, CharsetMode charset = CharsetMode::kCp437);
// An inherited descriptor: a connected socket (or a pipe, for tests).
std::shared_ptr<StreamLine> OpenFdLine(int fd, bool telnet, std::string& error,
                                       CharsetMode charset = CharsetMode::kCp437);
// A listening socket on addr:port (addr empty or "*": every address); the
// port actually bound goes to boundPort. -1 on failure.
int ListenTcp(const std::string& addr, const std::string& port, int& boundPort, std::string& error);
// Waits for the caller on the listening socket (wait), or serves a node in
// local use that rings when a caller knocks (no wait). Takes the socket.
std::shared_ptr<StreamLine> ServeTcp(int listenFd, bool wait, bool telnet, std::string& error,
                                     CharsetMode charset = CharsetMode::kCp437);
// TCP_NODELAY on a socket (nothing on anything else): the questions and the
// probe of ",auto" are small writes that each wait for the caller's answer,
// and must not also wait for the acknowledgement of the one before.
void SendSmallWritesAtOnce(int fd);
// A serial device.
std::shared_ptr<StreamLine> OpenTtyLine(const std::string& path, std::string& error,
                                        CharsetMode charset = CharsetMode::kCp437);

}  // namespace host

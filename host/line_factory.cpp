/*
 * Turns the text of a line setting into an open line. The text is split at commas and parsed into
 * one LineSetting before anything is opened, so checking a value and opening it share the same
 * rules and messages. Opening then goes by kind; a listening kind is served at once or handed back
 * as a wait for the caller. Apart from that, UART places are read from the machine's environment,
 * and signal calls are passed on to the stream lines.
 */
#include "host/line_factory.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "host/host_log.h"
#include "host/line_kinds.h"
#include "host/line_stream.h"
#include "host/tty_raw.h"
#include "host/line_web.h"
#include "pc/uart8250.h"

namespace host {

namespace {

// Empty parts are kept, so the result has at least one element and callers may read parts[0]
// unchecked. "stdio," gives "stdio" and "", and the empty part is later refused as an unknown
// option.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// At most nine digits, so the largest value, 999999999, fits an int and std::stoi cannot throw on
// what passes here. A sign or a blank fails too.
bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

namespace {

// A DOOR_COMn value taken apart; nothing opened yet.
struct LineSetting {
  enum Kind { kStdio, kTty, kFd, kTcp, kListen } kind = kStdio;
  std::string path;         // tty:
  int fd = -1;              // fd:, listen:
  std::string addr, port;   // tcp:
  bool raw = false, nowait = false;
  bool web = false;         // ,web: HTTP, the page and the caller's WebSocket
  CharsetMode charset = CharsetMode::kCp437;  // ,utf8 ,auto
};

// The kind from the head of the value; false when it names none.
bool ParseKind(const std::string& head, LineSetting::Kind& kind) {
  static constexpr struct {
    const char* prefix;
    LineSetting::Kind kind;
  } kPrefixes[] = {{"tty:", LineSetting::kTty}, {"fd:", LineSetting::kFd}, {"tcp:", LineSetting::kTcp},
                   {"listen:", LineSetting::kListen}};
  if (head == "stdio") {
    kind = LineSetting::kStdio;
    return true;
  }
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  for (const auto& p : kPrefixes)
    if (head.rfind(p.prefix, 0) == 0) {
      kind = p.kind;
      return true;
    }
  return false;
}

// The options after the kind and its place, each after a comma.
bool ParseOptions(const std::vector<std::string>& parts, LineSetting& s, std::string& error) {
  // Needs s.kind set already. A tty or stdio line is in neither group, so utf8 and auto are the
  // options left to it.
  const bool listens = s.kind == LineSetting::kTcp || s.kind == LineSetting::kListen;
  const bool carriesTelnet = listens || s.kind == LineSetting::kFd;
  bool charsetGiven = false;
  // parts[0] is the kind and its place. Conflicts with web are looked for after the loop, so the
  // order of the options does not matter.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& option = parts[i];
    if (option == "raw" && carriesTelnet) {
      s.raw = true;
    } else if (option == "nowait" && listens) {
      s.nowait = true;
    } else if (option == "web" && carriesTelnet) {
      s.web = true;
    } else if (option == "utf8" || option == "auto") {
      // The same word twice is refused as well: ",utf8,utf8" ends here.
      if (charsetGiven) {
        error = "utf8 and auto exclude each other: give one";
        return false;
      }
      charsetGiven = true;
      s.charset = option == "utf8" ? CharsetMode::kUtf8 : CharsetMode::kAuto;
    } else {
      error = "unknown option \"" + option + "\"";
      return false;
    }
  }
  // A browser's terminal speaks UTF-8 and the WebSocket is the protocol.
  if (s.web && (s.raw || s.nowait || charsetGiven)) {
    error = "web takes no raw, nowait, utf8 or auto: a web caller's terminal is UTF-8";
    return false;
  }
  return true;
}

// What follows the kind's colon: the device, the descriptor or ADDR:PORT.
bool ParsePlace(const std::string& head, LineSetting& s, std::string& error) {
  if (s.kind == LineSetting::kStdio) return true;
  // Cut at the first colon, so later ones belong to the place: "tcp:[::1]:2323" leaves
  // "[::1]:2323". ParseKind matched a prefix that ends in a colon, so there is one to find.
  const std::string where = head.substr(head.find(':') + 1);
  switch (s.kind) {
    case LineSetting::kTty:
      s.path = where;
      if (!s.path.empty()) return true;
      error = "tty: needs a device path, e.g. tty:/dev/ttyS0";
      return false;
    case LineSetting::kFd:
    case LineSetting::kListen:
      if (!AllDigits(where)) {
        error = s.kind == LineSetting::kFd ? "fd: needs a descriptor number, e.g. fd:3"
                                           : "listen: needs a descriptor number, e.g. listen:3";
        return false;
      }
      s.fd = std::stoi(where);
      return true;
    default:
      break;
  }
  // tcp:ADDR:PORT, ADDR possibly [v6]; port 0 picks a free one.
  std::size_t colon = where.rfind(':');
  // The digits are checked before std::stoi reads them. 70000 passes that check and fails the
  // range.
  if (colon == std::string::npos || !AllDigits(where.substr(colon + 1)) ||
      std::stoi(where.substr(colon + 1)) > 65535) {
    error = "tcp: needs ADDR:PORT with a port number (0: any free port), e.g. tcp:0.0.0.0:2323";
    return false;
  }
  // The last colon splits address and port: "[::1]:2323" gives "[::1]", which loses its brackets
  // below, and "2323". For ":2323" the address stays empty.
  s.addr = where.substr(0, colon);
  if (s.addr.size() >= 2 && s.addr.front() == '[' && s.addr.back() == ']') s.addr = s.addr.substr(1, s.addr.size() - 2);
  s.port = where.substr(colon + 1);
  return true;
}

bool ParseLine(const std::string& value, LineSetting& s, std::string& error) {
  error.clear();
  const std::vector<std::string> parts = Split(value, ',');
  if (!ParseKind(parts[0], s.kind)) {
    error = "not a line: use stdio, fd:N, tcp:ADDR:PORT[,nowait][,raw], listen:N[,nowait][,raw] or tty:PATH, "
            "each with ,utf8 or ,auto if the caller's terminal speaks UTF-8; fd:, tcp: and listen: take ,web "
            "for callers in a web browser";
    return false;
  }
  // Options come first, so when both an option and the place are bad, the message is about the
  // option. On failure s may be partly filled.
  return ParseOptions(parts, s, error) && ParsePlace(parts[0], s, error);
}

}  // namespace

bool CheckLineSetting(const std::string& value, std::string& error) {
  LineSetting s;
  return ParseLine(value, s, error);
}

std::shared_ptr<HostLine> OpenLineEnd(const std::string& value, std::string& error) {
  // With nowhere to hand a wait back to, a listening line without nowait goes to ServeTcp instead
  // of becoming a CallerWait.
  return OpenLineEnd(value, error, nullptr);
}

namespace {

// A terminal on the line is the caller's: raw, or the caller's keys would
// wait for a line end and come back echoed.
void TakeRaw(int fd) {
  std::string why;
  // A failure here is only logged; the line is opened all the same.
  if (!TakeTerminalRaw(fd, why)) HostLog("warning: descriptor " + std::to_string(fd) + " is a terminal: " + why);
}

}  // namespace

// A null result means failure unless *waiting was filled. It is written only where the wait is
// handed back, so the caller should pass it in empty.
std::shared_ptr<HostLine> OpenLineEnd(const std::string& value, std::string& error,
                                      std::unique_ptr<CallerWait>* waiting) {
  LineSetting s;
  if (!ParseLine(value, s, error)) return nullptr;
  // The wait for the caller, or the node in local use.
  auto serve = [&](int listenFd, const std::string& where) -> std::shared_ptr<HostLine> {
    // Tested first: a web line does not come back through waiting, even when the caller offers it.
    if (s.web) return ServeWeb(listenFd, error);
    if (s.nowait || !waiting) return ServeTcp(listenFd, !s.nowait, !s.raw, error, s.charset);
    *waiting = std::make_unique<CallerWait>(listenFd, !s.raw, s.charset, where);
    return nullptr;
  };
  switch (s.kind) {
    case LineSetting::kStdio:
      // F_GETFD fails on a closed descriptor. Unless both are open, neither terminal's mode is
      // touched.
      if (fcntl(STDIN_FILENO, F_GETFD) >= 0 && fcntl(STDOUT_FILENO, F_GETFD) >= 0) {
        TakeRaw(STDIN_FILENO);
        TakeRaw(STDOUT_FILENO);
      }
      return OpenStdioLine(error, s.charset);
    case LineSetting::kTty:
      return OpenTtyLine(s.path, error, s.charset);
    case LineSetting::kFd:
      if (fcntl(s.fd, F_GETFD) >= 0) TakeRaw(s.fd);
      if (s.web) return OpenWebFdLine(s.fd, error);
      return OpenFdLine(s.fd, !s.raw, error, s.charset);
    case LineSetting::kListen: {
      int listening = 0;
      socklen_t len = sizeof listening;
      // The call fails on a descriptor that is no socket, and leaves 0 for a socket that does not
      // listen, such as a connected one. Both get the same message.
      if (getsockopt(s.fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) {
        error = "descriptor " + std::to_string(s.fd) + " is not a listening socket";
        return nullptr;
      }
      // An inherited descriptor came through an exec, so it lacks the close-on-exec flag; with it
      // set, programs started from here do not inherit the listener.
      fcntl(s.fd, F_SETFD, FD_CLOEXEC);
      HostLog("waiting for a caller on the inherited listening socket " + std::to_string(s.fd));
      return serve(s.fd, "the inherited listening socket " + std::to_string(s.fd));
    }
    case LineSetting::kTcp: {
      int bound = 0;
      int fd = ListenTcp(s.addr, s.port, bound, error);
      if (fd < 0) return nullptr;
      // The log names the port from bound, not the setting's text, because a setting of port 0
      // does not tell which port was taken.
      const std::string where = (s.addr.empty() ? "*" : s.addr) + " port " + std::to_string(bound);
      HostLog(std::string(s.nowait ? "listening" : "waiting for a caller") + " on " + where + (s.web ? " (web)" : ""));
      return serve(fd, where);
    }
  }
  return nullptr;
}

// Takes "2A0,5", "$2A0,5" or "0x2A0,5" as base 0x2A0 and IRQ 5. The base has at most four digits
// after its prefix, so FFFF is the largest and the cast to 16 bits loses nothing.
bool ParseUartPlace(const std::string& value, uint16_t& base, int& irq) {
  std::vector<std::string> parts = Split(value, ',');
  std::string b = parts[0];
  if (!b.empty() && b[0] == '$') b = b.substr(1);
  if (b.rfind("0x", 0) == 0 || b.rfind("0X", 0) == 0) b = b.substr(2);
  const bool hex = !b.empty() && b.size() <= 4 && b.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  // The count is tested before parts[1] is read, since a value without a comma has only one part.
  if (!hex || parts.size() != 2 || !AllDigits(parts[1])) return false;
  irq = std::stoi(parts[1]);
  base = static_cast<uint16_t>(std::stoul(b, nullptr, 16));
  // The outputs are already written here: "2A0,9" returns false with irq set to 9, so use them
  // only after true.
  return base != 0 && irq >= 1 && irq <= 7;
}

const char* UartPlaceWords() { return "BASE,IRQ with a hexadecimal base and an IRQ of 1 to 7, e.g. 2A0,5"; }

bool PlaceUarts(pc::Machine& m, std::string& error) {
  bool ok = true;
  for (int n = 1; n <= 8; ++n) {
    const std::string name = "DOOR_COM" + std::to_string(n) + "_UART";
    auto it = m.config().env.find(name);
    if (it == m.config().env.end() || it->second.empty()) continue;
    uint16_t base = 0;
    int irq = 0;
    if (!ParseUartPlace(it->second, base, irq)) {
      // Only the first bad setting is reported; the loop goes on so that later ports are still
      // placed.
      if (ok) error = name + "=" + it->second + ": needs " + UartPlaceWords();
      ok = false;
      continue;
    }
    m.uart(n).MapAt(base, irq);
  }
  return ok;
}

void AttachLineToIdler(const std::shared_ptr<HostLine>& line, const std::shared_ptr<HostIdler>& idler) {
  // A null line is passed over, so the result of a failed open may be given here.
  if (line) line->AttachIdler(idler);
}

// These go through static functions of StreamLine, so a signal handler needs no pointer to a line.
void LinesHangUpFromSignal() { StreamLine::HangUpAllFromSignal(); }
void LinesTerminationFromSignal() { StreamLine::TerminationFromSignal(); }
bool LinesHungUpBySignal() { return StreamLine::HungUpBySignal(); }

}  // namespace host

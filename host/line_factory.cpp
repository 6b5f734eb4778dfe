#include "host/line_factory.h"

#include <cctype>
#include <vector>

#include "host/line_kinds.h"
#include "pc/uart8250.h"

namespace host {

namespace {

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

bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::shared_ptr<pc::LineEnd> OpenLineEnd(const std::string& value, std::string& error) {
  error.clear();
  if (value == "stdio") return OpenStdioLine(error);

  if (value.rfind("tty:", 0) == 0) {
    std::string path = value.substr(4);
    if (path.empty()) {
      error = "tty: needs a device path, e.g. tty:/dev/ttyS0";
      return nullptr;
    }
    return OpenTtyLine(path, error);
  }

  const bool isFd = value.rfind("fd:", 0) == 0;
  const bool isTcp = value.rfind("tcp:", 0) == 0;
  if (!isFd && !isTcp) {
    error = "not a line: use stdio, fd:N, tcp:ADDR:PORT[,nowait][,raw] or tty:PATH";
    return nullptr;
  }
  std::vector<std::string> parts = Split(value.substr(isFd ? 3 : 4), ',');
  bool raw = false, nowait = false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == "raw") {
      raw = true;
    } else if (parts[i] == "nowait" && isTcp) {
      nowait = true;
    } else {
      error = "unknown option \"" + parts[i] + "\"";
      return nullptr;
    }
  }
  const std::string& where = parts[0];

  if (isFd) {
    if (!AllDigits(where)) {
      error = "fd: needs a descriptor number, e.g. fd:3";
      return nullptr;
    }
    return OpenFdLine(std::stoi(where), !raw, error);
  }

  // tcp:ADDR:PORT, ADDR possibly [v6]
  std::size_t colon = where.rfind(':');
  if (colon == std::string::npos || !AllDigits(where.substr(colon + 1)) ||
      std::stoi(where.substr(colon + 1)) > 65535) {
    error = "tcp: needs ADDR:PORT with a port number, e.g. tcp:0.0.0.0:2323";
    return nullptr;
  }
  std::string addr = where.substr(0, colon);
  if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
  int bound = 0;
  int fd = ListenTcp(addr, where.substr(colon + 1), bound, error);
  if (fd < 0) return nullptr;
  return ServeTcp(fd, !nowait, !raw, error);
}

bool PlaceUarts(pc::Machine& m, std::string& error) {
  bool ok = true;
  for (int n = 1; n <= 8; ++n) {
    const std::string name = "DOOR_COM" + std::to_string(n) + "_UART";
    auto it = m.config().env.find(name);
    if (it == m.config().env.end() || it->second.empty()) continue;
    std::vector<std::string> parts = Split(it->second, ',');
    std::string base = parts[0];
    if (!base.empty() && base[0] == '$') base = base.substr(1);
    if (base.rfind("0x", 0) == 0 || base.rfind("0X", 0) == 0) base = base.substr(2);
    const bool hex = !base.empty() && base.size() <= 4 &&
                     base.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    const bool irqOk = parts.size() == 2 && AllDigits(parts[1]) && std::stoi(parts[1]) >= 1 && std::stoi(parts[1]) <= 7;
    if (!hex || !irqOk || std::stoul(base, nullptr, 16) == 0) {
      if (ok) error = name + "=" + it->second + ": needs BASE,IRQ with a hexadecimal base and an IRQ of 1 to 7, e.g. 2A0,5";
      ok = false;
      continue;
    }
    m.uart(n).MapAt(static_cast<uint16_t>(std::stoul(base, nullptr, 16)), std::stoi(parts[1]));
  }
  return ok;
}

void AttachLineToIdler(const std::shared_ptr<pc::LineEnd>& line, const std::shared_ptr<HostIdler>& idler) {
  if (auto* stream = dynamic_cast<StreamLine*>(line.get())) stream->AttachIdler(idler);
}

void LinesHangUpFromSignal() { StreamLine::HangUpAllFromSignal(); }

}  // namespace host

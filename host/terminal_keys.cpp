#include "host/terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "host/cp437.h"
#include "pc/machine.h"

namespace host {
namespace {

constexpr uint8_t kEscByte = 0x1B;

// F1..F10 as CSI n ~.
constexpr int kTildeCodes[10] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21};

PcKey Ext(uint8_t s) { return {0, s}; }

// The modifier parameter of xterm: 1 + (Shift 1, Alt 2, Ctrl 4). A PC has one
// code per key and modifier; as the BIOS does, Alt wins over Ctrl over Shift.
uint8_t FunctionScan(int fn, int modifier) {
  int bits = modifier - 1;
  if (bits & 2) return static_cast<uint8_t>(scan::kAltF1 + fn);
  if (bits & 4) return static_cast<uint8_t>(scan::kCtrlF1 + fn);
  if (bits & 1) return static_cast<uint8_t>(scan::kShiftF1 + fn);
  return static_cast<uint8_t>(scan::kF1 + fn);
}

std::vector<KeySequence> BuildTable() {
  std::vector<KeySequence> t;
  auto add = [&](std::string bytes, PcKey key) { t.push_back({std::move(bytes), key}); };
  const std::string esc(1, static_cast<char>(kEscByte));
  const std::string csi = esc + "[";
  const std::string ss3 = esc + "O";

  // Function keys, plain: the SS3 and tilde forms for F1-F4, tilde for F5-F10,
  // and the Linux console's CSI [ A..E for F1-F5.
  std::vector<std::pair<std::string, int>> plainF;
  for (int fn = 0; fn < 4; ++fn) plainF.push_back({ss3 + static_cast<char>('P' + fn), fn});
  for (int fn = 0; fn < 10; ++fn) plainF.push_back({csi + std::to_string(kTildeCodes[fn]) + "~", fn});
  for (int fn = 0; fn < 5; ++fn) plainF.push_back({csi + "[" + static_cast<char>('A' + fn), fn});
  for (auto& [bytes, fn] : plainF) {
    add(bytes, Ext(FunctionScan(fn, 1)));
    add(esc + bytes, Ext(FunctionScan(fn, 3)));  // ESC in front is Alt
  }
  // With a modifier: CSI 1;m P..S, SS3 m P..S (older xterm), CSI n;m ~.
  for (int m = 2; m <= 8; ++m) {
    const std::string ms = std::to_string(m);
    for (int fn = 0; fn < 4; ++fn) {
      add(csi + "1;" + ms + static_cast<char>('P' + fn), Ext(FunctionScan(fn, m)));
      add(ss3 + ms + static_cast<char>('P' + fn), Ext(FunctionScan(fn, m)));
    }
    for (int fn = 0; fn < 10; ++fn)
      add(csi + std::to_string(kTildeCodes[fn]) + ";" + ms + "~", Ext(FunctionScan(fn, m)));
  }

  // Cursor and editing keys. Modified forms give the plain key: the door
  // knows no other codes for them.
  const std::pair<char, uint8_t> letterKeys[] = {{'A', scan::kUp},   {'B', scan::kDown}, {'C', scan::kRight},
                                                 {'D', scan::kLeft}, {'H', scan::kHome}, {'F', scan::kEnd}};
  for (auto [letter, s] : letterKeys) {
    add(csi + letter, Ext(s));
    add(ss3 + letter, Ext(s));
    for (int m = 2; m <= 8; ++m) add(csi + "1;" + std::to_string(m) + letter, Ext(s));
  }
  const std::pair<int, uint8_t> tildeKeys[] = {{1, scan::kHome}, {2, scan::kIns}, {3, scan::kDel}, {4, scan::kEnd},
                                               {5, scan::kPgUp}, {6, scan::kPgDn}, {7, scan::kHome}, {8, scan::kEnd}};
  for (auto [code, s] : tildeKeys) {
    add(csi + std::to_string(code) + "~", Ext(s));
    for (int m = 2; m <= 8; ++m) add(csi + std::to_string(code) + ";" + std::to_string(m) + "~", Ext(s));
  }

  // Alt with a letter, a digit, minus or equals: ESC and the key.
  for (char c = 'a'; c <= 'z'; ++c) {
    add(esc + c, Ext(LetterScan(static_cast<uint8_t>(c))));
    add(esc + static_cast<char>(c - 'a' + 'A'), Ext(LetterScan(static_cast<uint8_t>(c))));
  }
  for (int d = 1; d <= 9; ++d) add(esc + static_cast<char>('0' + d), Ext(static_cast<uint8_t>(scan::kAlt1 + d - 1)));
  add(esc + "0", Ext(scan::kAlt0));
  add(esc + "-", Ext(scan::kAltMinus));
  add(esc + "=", Ext(scan::kAltEquals));
  return t;
}

struct Table {
  std::vector<KeySequence> rows = BuildTable();
  std::map<std::string, PcKey, std::less<>> byBytes;
  std::size_t longest = 0;
  Table() {
    for (auto& r : rows) {
      byBytes.emplace(r.bytes, r.key);
      longest = std::max(longest, r.bytes.size());
    }
  }
};

const Table& TheTable() {
  static const Table table;
  return table;
}

uint8_t DigitScan(uint8_t d) { return d == '0' ? scan::kDigit0 : static_cast<uint8_t>(d - '1' + scan::kDigit1); }

PcKey SingleByte(uint8_t b) {
  switch (b) {
    case 13: return {13, scan::kEnter};
    case 10: return {10, scan::kEnter};  // Ctrl-Enter
    case 8:
    case 127: return {8, scan::kBackspace};
    case 9: return {9, scan::kTab};
    case 32: return {32, scan::kSpace};
    case 0: return Ext(scan::kDigit2);  // Ctrl-@, on the 2 key
    default: break;
  }
  if (b >= 1 && b <= 26) return {b, LetterScan(static_cast<uint8_t>('a' + b - 1))};
  if (b >= '0' && b <= '9') return {b, DigitScan(b)};
  return {b, LetterScan(b)};
}

std::size_t Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

constexpr std::size_t kIncomplete = static_cast<std::size_t>(-1);

// Length of a control sequence ESC [ params intermediates final; 0 when the
// bytes are not one, kIncomplete when the final byte has not come yet.
std::size_t CsiLength(std::string_view s) {
  if (s.size() < 2 || s[1] != '[') return 0;
  std::size_t i = 2;
  while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
  if (i == s.size()) return kIncomplete;
  uint8_t f = static_cast<uint8_t>(s[i]);
  return (f >= 0x40 && f <= 0x7E) ? i + 1 : 0;
}

}  // namespace

uint8_t LetterScan(uint8_t letter) {
  if (letter >= 'a' && letter <= 'z') return scan::kLetters[letter - 'a'];
  if (letter >= 'A' && letter <= 'Z') return scan::kLetters[letter - 'A'];
  return 0;
}

const std::vector<KeySequence>& KeySequences() { return TheTable().rows; }

void TerminalKeyDecoder::Feed(std::string_view bytes, std::vector<PcKey>& out) {
  pending_.append(bytes);
  Decode(false, out);
}

void TerminalKeyDecoder::Flush(std::vector<PcKey>& out) { Decode(true, out); }

void TerminalKeyDecoder::Decode(bool final, std::vector<PcKey>& out) {
  const Table& table = TheTable();
  std::size_t i = 0;
  while (i < pending_.size()) {
    std::string_view rest = std::string_view(pending_).substr(i);
    uint8_t b = static_cast<uint8_t>(rest[0]);
    if (b != kEscByte && b < 0x80) {
      out.push_back(SingleByte(b));
      ++i;
      continue;
    }
    if (b != kEscByte) {
      // UTF-8 from the terminal: the code page 437 byte of that glyph.
      std::size_t need = Utf8Length(b);
      if (need == 0) {
        ++i;
        continue;
      }
      if (rest.size() < need) {
        if (!final) break;
        i = pending_.size();
        break;
      }
      char32_t c = b & (0x7F >> need);
      bool ok = true;
      for (std::size_t k = 1; k < need; ++k) {
        uint8_t cb = static_cast<uint8_t>(rest[k]);
        if ((cb & 0xC0) != 0x80) ok = false;
        c = (c << 6) | (cb & 0x3F);
      }
      if (!ok) {
        ++i;
        continue;
      }
      uint8_t glyph;
      if (UnicodeToCp437(c, glyph) && glyph >= 0x80) out.push_back({glyph, 0});
      i += need;
      continue;
    }

    // ESC: the longest known sequence at the front, unless more bytes could
    // still make a longer one.
    auto it = table.byBytes.lower_bound(rest);
    if (it != table.byBytes.end() && it->first == rest) ++it;
    bool longer = it != table.byBytes.end() && std::string_view(it->first).starts_with(rest);
    if (longer && !final) break;
    std::size_t matched = 0;
    PcKey key;
    for (std::size_t len = std::min(rest.size(), table.longest); len >= 2; --len) {
      auto f = table.byBytes.find(rest.substr(0, len));
      if (f != table.byBytes.end()) {
        matched = len;
        key = f->second;
        break;
      }
    }
    if (matched) {
      out.push_back(key);
      i += matched;
      continue;
    }
    std::size_t csi = CsiLength(rest);
    if (csi == kIncomplete && !final) break;
    if (csi != 0 && csi != kIncomplete) {
      i += csi;  // a sequence for a key the door has no code for
      continue;
    }
    out.push_back({27, scan::kEsc});
    ++i;
  }
  pending_.erase(0, i);
}

bool TerminalKeyReader::Read(std::vector<PcKey>& out) {
  bool open = true;
  for (;;) {
    struct pollfd p {fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    if (!(p.revents & POLLIN)) {
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) open = false;
      break;
    }
    char buf[256];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
    if (n <= 0) {
      open = false;  // the terminal hung up (end of file or EIO)
      break;
    }
    decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(n)), out);
    lastByte_ = std::chrono::steady_clock::now();
  }
  if (decoder_.Waiting() &&
      std::chrono::steady_clock::now() - lastByte_ >= std::chrono::milliseconds(kEscTimeoutMs)) {
    decoder_.Flush(out);
  }
  return open;
}

uint32_t TerminalKeyReader::DueInMs() const {
  if (!decoder_.Waiting()) return pc::kIdleForever;
  const auto left = lastByte_ + std::chrono::milliseconds(kEscTimeoutMs) - std::chrono::steady_clock::now();
  return left.count() <= 0 ? 0 : static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace host

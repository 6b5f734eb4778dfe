#include "host/charset.h"

#include <algorithm>
#include <cctype>

#include "host/cp437.h"

namespace host {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1A;

// The controls a terminal acts on, which go as they are.
bool IsActedControl(uint8_t b) {
  switch (b) {
    case 0x07:  // BEL
    case 0x08:  // BS
    case 0x09:  // TAB
    case 0x0A:  // LF
    case 0x0C:  // FF
    case 0x0D:  // CR
      return true;
    default:
      return false;
  }
}

bool IsParameterOrIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
bool IsIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool IsCsiFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool IsEscFinal(uint8_t b) { return b >= 0x30 && b <= 0x7E; }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// --- Out ---

void Utf8Encoder::Encode(const uint8_t* p, std::size_t n, std::string& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (state_ != State::kText) {
      // Inside a sequence a terminal acts on C0 controls without leaving it,
      // so they go as they are; CAN and SUB end it.
      if (b < 0x20 && b != kEsc) {
        if (b == kCan || b == kSub) state_ = State::kText;
        out += static_cast<char>(b);
        continue;
      }
      bool taken = true;
      switch (state_) {
        case State::kEsc:
          if (b == '[')
            state_ = State::kCsi;
          else if (IsIntermediate(b))
            state_ = State::kEscIntermediate;
          else if (IsEscFinal(b))
            state_ = State::kText;
          else
            taken = false;
          break;
        case State::kEscIntermediate:
          if (IsEscFinal(b))
            state_ = State::kText;
          else if (!IsIntermediate(b))
            taken = false;
          break;
        case State::kCsi:
          if (IsCsiFinal(b))
            state_ = State::kText;
          else if (!IsParameterOrIntermediate(b))
            taken = false;
          break;
        case State::kText:
          break;
      }
      if (taken) {
        out += static_cast<char>(b);
        continue;
      }
      state_ = State::kText;  // not part of it: the byte is text
    }
    if (b == kEsc) {
      state_ = State::kEsc;
      out += static_cast<char>(b);
    } else if (IsActedControl(b)) {
      out += static_cast<char>(b);
    } else {
      AppendUtf8(out, Cp437ToUnicode(b));
    }
  }
}

// --- In ---

void Utf8Decoder::Decode(const uint8_t* p, std::size_t n, std::vector<uint8_t>& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (need_ > 0) {
      if ((b & 0xC0) == 0x80) {
        value_ = (value_ << 6) | (b & 0x3F);
        if (--need_ == 0) Finish(out);
        continue;
      }
      out.push_back('?');  // cut short; this byte begins afresh
      need_ = 0;
    }
    if (b < 0x80) {
      out.push_back(b);
      continue;
    }
    // The length the lead byte announces, the old five- and six-byte forms
    // included, so that a whole overlong or out-of-range form is one '?'.
    int length = b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : b < 0xFE ? 6 : 0;
    if (length == 0) {
      out.push_back('?');  // a stray continuation byte, FE or FF
      continue;
    }
    length_ = length;
    need_ = length - 1;
    value_ = b & (0x7Fu >> length);
  }
}

void Utf8Decoder::Finish(std::vector<uint8_t>& out) {
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = length_ <= 4 && value_ >= kLeast[length_] && value_ <= 0x10FFFF &&
                     !(value_ >= 0xD800 && value_ <= 0xDFFF);
  uint8_t b = 0;
  if (valid && UnicodeToCp437(static_cast<char32_t>(value_), b) && b >= 0x80)
    out.push_back(b);
  else
    out.push_back('?');
}

// --- What clients say ---

CharsetSaid CharsetOfName(const std::string& name) {
  const std::string n = Upper(name);
  if (n == "UTF-8" || n == "UTF8") return CharsetSaid::kUtf8;
  if (n == "IBM437" || n == "CP437" || n == "IBM-437" || n == "437" || n == "CSPC8CODEPAGE437")
    return CharsetSaid::kCp437;
  return CharsetSaid::kNothing;
}

CharsetSaid CharsetOfTerminalType(const std::string& name) {
  const std::string n = Upper(name);
  if (n.find("UTF-8") != std::string::npos || n.find("UTF8") != std::string::npos) return CharsetSaid::kUtf8;
  // Terminals of the bulletin-board world, which draw code page 437 themselves.
  static const char* const kPcTerminals[] = {"ANSI", "ANSI-BBS", "PCANSI", "SYNCTERM", "AVATAR", "PC-ANSI"};
  for (const char* t : kPcTerminals)
    if (n == t) return CharsetSaid::kCp437;
  return CharsetSaid::kNothing;
}

CharsetSaid CharsetOfLocale(const std::string& value) {
  // language_TERRITORY.codeset@modifier: only the codeset counts.
  const std::size_t dot = value.find('.');
  if (dot == std::string::npos) return CharsetSaid::kNothing;
  std::string codeset = value.substr(dot + 1, value.find('@', dot) - dot - 1);
  const CharsetSaid said = CharsetOfName(codeset);
  if (said != CharsetSaid::kNothing || codeset.empty()) return said;
  // Another 8-bit set: no UTF-8, so the door's own bytes.
  return CharsetSaid::kCp437;
}

// --- The line's translation ---

LineCharset::LineCharset(Mode mode)
    : state_(mode == Mode::kAuto ? State::kWaitingForClient : State::kDecided),
      utf8_(mode == Mode::kUtf8) {}

LineCharset::Clock::time_point LineCharset::WakeAt() const {
  switch (state_) {
    case State::kWaitingForClient:
      return Clock::time_point::max();  // the line passes the client's deadline itself
    case State::kProbing:
      return probeUntil_;
    case State::kDecided:
      return report_.empty() ? Clock::time_point::max() : lateUntil_;
  }
  return Clock::time_point::max();
}

void LineCharset::Step(Clock::time_point now, const ClientWord& word, std::string& toCaller,
                       std::vector<uint8_t>& toDoor) {
  switch (state_) {
    case State::kWaitingForClient:
      if (word.said != CharsetSaid::kNothing) {
        Decide(word.said == CharsetSaid::kUtf8, toDoor);
      } else if (word.final || now >= word.by) {
        toCaller += kProbe;
        probed_ = true;
        state_ = State::kProbing;
        probeUntil_ = now + kProbeWait;
        lateUntil_ = now + kLateAnswers;
      }
      break;
    case State::kProbing:
      if (answers_ >= 2 || now >= probeUntil_) {
        // One column for one character: the terminal read the two bytes as
        // one. Anything else (two columns, a wrap, no answer) is not UTF-8.
        const bool utf8 = answers_ >= 2 && rows_[0] == rows_[1] && columns_[1] - columns_[0] == 1;
        toCaller += Erasure(utf8);
        Decide(utf8, toDoor);
      }
      break;
    case State::kDecided:
      if (!report_.empty() && now >= lateUntil_) {
        // Not a late answer after all: the caller's own keys.
        std::string keys;
        keys.swap(report_);
        Pass(reinterpret_cast<const uint8_t*>(keys.data()), keys.size(), toDoor);
      }
      break;
  }
}

// Blanks what the probe drew: one cell for UTF-8, two otherwise. Where the
// probe began is known from the first answer; without one, the terminal is
// taken to have drawn two glyphs, and backspaces undo them.
std::string LineCharset::Erasure(bool utf8) const {
  if (answers_ == 0) return "\b\b  \b\b";
  const std::string at = "\x1B[" + std::to_string(rows_[0]) + ";" + std::to_string(columns_[0]) + "H";
  return at + (utf8 ? " " : "  ") + at;
}

void LineCharset::Decide(bool utf8, std::vector<uint8_t>& toDoor) {
  state_ = State::kDecided;
  utf8_ = utf8;
  std::vector<uint8_t> held;
  held.swap(held_);
  Pass(held.data(), held.size(), toDoor);
}

void LineCharset::Out(const uint8_t* p, std::size_t n, std::string& out) {
  if (utf8_)
    encoder_.Encode(p, n, out);
  else
    out.append(reinterpret_cast<const char*>(p), n);
}

void LineCharset::Out(std::string& bytes) {
  if (!utf8_) return;
  std::string out;
  encoder_.Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
  bytes.swap(out);
}

void LineCharset::In(const uint8_t* p, std::size_t n, std::vector<uint8_t>& out) {
  // After a probe that timed out, its answers may still come.
  const bool scanning = probed_ && answers_ < 2 && Clock::now() < lateUntil_;
  if (state_ != State::kDecided) {
    std::vector<uint8_t> plain;
    if (state_ == State::kProbing)
      Scan(p, n, plain);
    else
      plain.assign(p, p + n);
    const std::size_t room = kMaxHeld - std::min(kMaxHeld, held_.size());
    held_.insert(held_.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(std::min(room, plain.size())));
    return;
  }
  if (scanning) {
    std::vector<uint8_t> plain;
    Scan(p, n, plain);
    Pass(plain.data(), plain.size(), out);
    return;
  }
  Pass(p, n, out);
}

void LineCharset::Pass(const uint8_t* p, std::size_t n, std::vector<uint8_t>& out) {
  if (utf8_)
    decoder_.Decode(p, n, out);
  else
    out.insert(out.end(), p, p + n);
}

// A report is ESC [ row ; column R. A byte that cannot continue one lets
// what was gathered through as the caller's.
void LineCharset::Scan(const uint8_t* p, std::size_t n, std::vector<uint8_t>& plain) {
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    for (;;) {
      bool fits = false;
      if (report_.empty()) {
        fits = b == kEsc;
      } else if (report_.size() == 1) {
        fits = b == '[';
      } else {
        const char last = report_.back();
        const std::size_t semicolon = report_.find(';');
        const bool hasSemicolon = semicolon != std::string::npos;
        const std::size_t digits = report_.size() - (hasSemicolon ? semicolon + 1 : 2);
        if (std::isdigit(b))
          fits = digits < 4;
        else if (b == ';')
          fits = !hasSemicolon && std::isdigit(static_cast<unsigned char>(last));
        else if (b == 'R')
          fits = hasSemicolon && std::isdigit(static_cast<unsigned char>(last));
      }
      if (fits) {
        report_ += static_cast<char>(b);
        if (b == 'R') TakeReport();
        break;
      }
      if (report_.empty()) {
        plain.push_back(b);
        break;
      }
      plain.insert(plain.end(), report_.begin(), report_.end());
      report_.clear();  // and b once more, from the start
    }
  }
}

void LineCharset::TakeReport() {
  const std::size_t semicolon = report_.find(';');
  const int row = std::stoi(report_.substr(2, semicolon - 2));
  const int column = std::stoi(report_.substr(semicolon + 1));
  report_.clear();
  if (answers_ < 2) {
    rows_[answers_] = row;
    columns_[answers_] = column;
  }
  ++answers_;
}

void LineCharset::HangUp() {
  decoder_.Drop();
  held_.clear();
  report_.clear();
}

}  // namespace host

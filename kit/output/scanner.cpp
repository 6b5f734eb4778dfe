#include "kit/output/scanner.h"

#include <algorithm>
#include <string_view>

#include "kit/output/macros.h"
#include "kit/output/prompts.h"
#include "kit/records/records.h"
#include "kit/util/helpers.h"

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kPauseByte = 1;  // control-A
constexpr uint8_t kFormFeed = 12;
constexpr int kWidthDigitsMax = 5;
constexpr int32_t kWidthMax = 255;

uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// Equal but for the case of ASCII letters; `upper` is in upper case.
bool SameLetters(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (Upper(static_cast<uint8_t>(text[i])) != static_cast<uint8_t>(upper[i])) return false;
  return true;
}

int DigitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Background and foreground parts of the colour sequence, by PC colour; the
// last entry is for a digit that is not one.
constexpr std::string_view kBackPart[17] = {";40",   ";44",   ";42",   ";46",   ";41",   ";45",
                                            ";43",   ";47",   ";40;5", ";44;5", ";42;5", ";46;5",
                                            ";41;5", ";45;5", ";43;5", ";47;5", ";47"};
constexpr std::string_view kForePart[17] = {"[0;30", "[0;34", "[0;32", "[0;36", "[0;31", "[0;35",
                                            "[0;33", "[0;37", "[1;30", "[1;34", "[1;32", "[1;36",
                                            "[1;31", "[1;35", "[1;33", "[1;37", "[1;30"};

std::string_view Part(const std::string_view (&table)[17], int digit) {
  return table[digit < 0 ? 16 : digit];
}

// Up to three chunks; the current one only moves forward.
class Chunks {
 public:
  Chunks(Str& p1, Str& p2, Str& p3) : chunk_{&p1, &p2, &p3} {
    for (Str* c : chunk_) c->Clear();
  }
  // A part never straddles chunks; P1 and P2 stop at 254 characters (253
  // before a colour sequence), P3 cuts at 255.
  void Append(std::string_view x, bool colourSequence = false) {
    const std::size_t limit = colourSequence ? 254 : 255;
    while (current_ < 2 && Current().Length() + x.size() >= limit) ++current_;
    Current().Append(x);
  }
  void AppendText(const Str& x) { Append(x.View()); }
  // Characters each a part of its own, as Append would take them one by one.
  void AppendEach(std::string_view x) {
    while (!x.empty()) {
      while (current_ < 2 && Current().Length() >= 254) ++current_;
      const std::size_t take = current_ < 2 ? std::min(x.size(), 254 - Current().Length()) : x.size();
      Current().Append(x.substr(0, take));
      x.remove_prefix(take);
    }
  }
  Str& Current() { return *chunk_[current_]; }

 private:
  Str* chunk_[3];
  int current_ = 0;
};

Str Blanks(int n) {
  Str r;
  for (int i = 0; i < n && r.Length() < Str::kCapacity; ++i) r.Append(uint8_t{' '});
  return r;
}

// One pass over a text. The state is the scanner's own: the recorded
// width R, the last value S and whether the last thing was a macro (M).
class Scanner {
 public:
  Scanner(const Str& t, Chunks& out, ExpandMode mode)
      : t_(t), out_(out), mode_(mode), live_(mode == ExpandMode::Live), len_(static_cast<int>(t.Length())) {}

  void Run() {
    while (p_ <= len_) {
      for (Rule rule : kRules)
        if ((this->*rule)()) break;
    }
  }

 private:
  // A rule handles the text at p_ and moves p_ on, or leaves it to the next.
  using Rule = bool (Scanner::*)();
  static const Rule kRules[6];

  uint8_t At(int i) const { return t_.At(static_cast<std::size_t>(i)); }
  uint8_t Here() const { return At(p_); }
  bool AnsiCaller() const { return SameLetters(UserSession.TerminalType.View(), "ANS"); }

  // ":A" or ":B" starts a width code; only after a macro is it one.
  bool AtWidthCode() const {
    const uint8_t next = Upper(At(p_ + 1));
    return Here() == ':' && (next == 'A' || next == 'B');
  }

  bool PlainCharacter() {
    if (Here() == '@' || AtWidthCode()) return false;
    const uint8_t c = Here();
    afterMacro_ = false;
    if (c == kPauseByte) {
      if (live_) PressEnterPause();
      ++p_;
      return true;
    }
    // The plain characters up to the next one another rule may take go out
    // together.
    const int from = p_;
    const uint8_t* text = t_.Data();
    do {
      ++p_;
    } while (p_ <= len_ && text[p_ - 1] != '@' && text[p_ - 1] != kPauseByte && !AtWidthCode());
    recorded_ = 0;
    out_.AppendEach(t_.View().substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(p_ - from)));
    return true;
  }

  bool ClearScreen() {
    if (Here() != '@' || p_ + 4 > len_ || !SameLetters(t_.View().substr(static_cast<std::size_t>(p_), 4), "CLS@"))
      return false;
    if (AnsiCaller()) {
      out_.Append(std::string_view("\x1b[2J"));
    } else {
      out_.Append(std::string_view(reinterpret_cast<const char*>(&kFormFeed), 1));
    }
    if (SessionState) SessionState->LineCount = 1;
    p_ += 5;
    return true;
  }

  bool ColourCode() {
    if (Here() != '@' || (At(p_ + 1) != 'X' && At(p_ + 1) != 'x') || p_ >= len_) return false;
    if (AnsiCaller()) {
      // A digit beyond the end of the text counts as one that is not a
      // digit (At() gives 0 there), so nothing past the text is read.
      const int back = DigitValue(Upper(At(p_ + 2)));
      const int fore = DigitValue(At(p_ + 3));
      char seq[16];
      std::size_t n = 0;
      seq[n++] = static_cast<char>(kEsc);
      for (std::string_view part : {Part(kForePart, fore), Part(kBackPart, back), std::string_view("m")})
        n += part.copy(seq + n, part.size());
      out_.Append(std::string_view(seq, n), true);
    }
    p_ += 4;
    return true;
  }

  bool MacroName() {
    if (Here() != '@') return false;
    ++p_;
    afterMacro_ = true;
    MacroMatch m = MatchMacro(t_, static_cast<uint16_t>(p_), mode_);
    if (!m.matched) {
      out_.Append(std::string_view("@"));
      return true;
    }
    p_ = m.position;
    if (m.width) recorded_ = *m.width;
    if (p_ <= len_) {
      const uint8_t at = Here();
      if (recorded_ == 0 ? at != ':' : at == '@') ++p_;
    }
    if (!(m.expansion == "@")) saved_ = m.expansion;
    out_.AppendText(m.expansion);
    return true;
  }

  // The last value cut or padded to w, with what of it is already out
  // taken back where the new text replaces it.
  Str Justify(bool right, int32_t w) {
    // Widths beyond what a text can hold behave as 255; negative ones as 0.
    if (w < 0) w = 0;
    if (w > kWidthMax) w = kWidthMax;
    Str e;
    if (right) {
      out_.Current().DropLast(recorded_);
      e = FitText(saved_, w, false);
      if (w > recorded_) e = Blanks(w - recorded_) + e;
    } else {
      if (saved_.Length() > static_cast<std::size_t>(w))
        out_.Current().DropLast(saved_.Length() - static_cast<std::size_t>(w));
      if (w > recorded_) e = Blanks(w - recorded_);
    }
    recorded_ = 0;
    return e;
  }

  // ":An@" pads the last value on the right to width n, ":Bn@" on the left.
  bool WidthCode() {
    if (!afterMacro_ || !AtWidthCode()) return false;
    ++p_;  // the letter
    const bool right = Upper(Here()) == 'B';
    int q = p_ + 1;
    while (q <= len_ && q - (p_ + 1) < kWidthDigitsMax && At(q) != '@') ++q;
    const Str collected = t_.Copy(static_cast<std::size_t>(p_ + 1), static_cast<std::size_t>(q - (p_ + 1)));
    Str e;
    int32_t w = 0;
    if (q <= len_ && At(q) == '@') {
      // The run time's one conversion, as for every number the door reads:
      // so ":B 10@" and ":B+$A@" are widths, ":B10 @" is not.
      if (RunTimeVal(collected, w)) {
        e = Justify(right, w);
        p_ = q + 1;
      } else {
        e = right ? ":B" : ":A";
        p_ = p_ + 1;
      }
    } else {
      e = Str(":");
      e.Append(Here());
      e.Append(collected);
      p_ = q;
    }
    afterMacro_ = false;
    saved_ = e;
    out_.AppendText(e);
    return true;
  }

  bool LiteralColon() {
    ++p_;
    afterMacro_ = false;
    recorded_ = 0;
    saved_ = ":";
    out_.Append(std::string_view(":"));
    return true;
  }

  const Str& t_;
  Chunks& out_;
  const ExpandMode mode_;
  const bool live_;
  const int len_;
  int p_ = 1;
  uint8_t recorded_ = 1;
  Str saved_;
  bool afterMacro_ = false;
};

// Tried in this order at every position; the last one always applies.
const Scanner::Rule Scanner::kRules[6] = {&Scanner::PlainCharacter, &Scanner::ClearScreen, &Scanner::ColourCode,
                                          &Scanner::MacroName,      &Scanner::WidthCode,   &Scanner::LiteralColon};

}  // namespace

void ExpandText(const Str& source, Str& p1, Str& p2, Str& p3, ExpandMode mode) {
  // The macros' actions may write through the output path while we scan.
  const Str t = source;
  Chunks out(p1, p2, p3);
  Scanner(t, out, mode).Run();
}

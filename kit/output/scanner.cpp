#include "kit/output/scanner.h"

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

}  // namespace

void ExpandText(const Str& source, Str& p1, Str& p2, Str& p3, ExpandMode mode) {
  // The macros' actions may write through the output path while we scan.
  const Str t = source;
  Chunks out(p1, p2, p3);
  const int len = static_cast<int>(t.Length());
  const bool live = mode == ExpandMode::Live;

  int p = 1;
  uint8_t recorded = 1;  // R
  Str saved;             // S
  bool afterMacro = false;  // M

  while (p <= len) {
    const uint8_t c = t.At(static_cast<std::size_t>(p));
    const uint8_t next = Upper(t.At(static_cast<std::size_t>(p + 1)));
    const bool widthPair = c == ':' && (next == 'A' || next == 'B');

    if (c != '@' && !widthPair) {
      afterMacro = false;
      if (c == kPauseByte) {
        if (live) PressEnterPause();
      } else {
        recorded = 0;
        out.Append(std::string_view(reinterpret_cast<const char*>(&c), 1));
      }
      ++p;
      continue;
    }

    if (c == '@' && p + 4 <= len && UpCaseStr(t.Copy(static_cast<std::size_t>(p + 1), 4)) == "CLS@") {
      if (UpCaseStr(UserSession.TerminalType) == "ANS") {
        out.Append(std::string_view("\x1b[2J"));
      } else {
        out.Append(std::string_view(reinterpret_cast<const char*>(&kFormFeed), 1));
      }
      if (SessionState) SessionState->LineCount = 1;
      p += 5;
      continue;
    }

    if (c == '@' && (t.At(static_cast<std::size_t>(p + 1)) == 'X' || t.At(static_cast<std::size_t>(p + 1)) == 'x') &&
        p < len) {
      if (UpCaseStr(UserSession.TerminalType) == "ANS") {
        // A digit beyond the end of the text counts as one that is not a
        // digit (At() gives 0 there), so nothing past the text is read.
        const int back = DigitValue(Upper(t.At(static_cast<std::size_t>(p + 2))));
        const int fore = DigitValue(t.At(static_cast<std::size_t>(p + 3)));
        Str seq = Str::Of(kEsc);
        seq.Append(Part(kForePart, fore));
        seq.Append(Part(kBackPart, back));
        seq.Append("m");
        out.Append(seq.View(), true);
      }
      p += 4;
      continue;
    }

    ++p;
    const uint8_t prev = t.At(static_cast<std::size_t>(p - 1));
    const uint8_t letter = Upper(t.At(static_cast<std::size_t>(p)));

    if (prev == '@') {
      afterMacro = true;
      MacroMatch m = MatchMacro(t, static_cast<uint16_t>(p), mode);
      if (!m.matched) {
        out.Append(std::string_view("@"));
        continue;
      }
      p = m.position;
      if (m.width) recorded = *m.width;
      if (p <= len) {
        const uint8_t at = t.At(static_cast<std::size_t>(p));
        if (recorded == 0 ? at != ':' : at == '@') ++p;
      }
      if (!(m.expansion == "@")) saved = m.expansion;
      out.AppendText(m.expansion);
      continue;
    }

    if (afterMacro && (letter == 'A' || letter == 'B')) {
      const bool right = letter == 'B';
      int q = p + 1;
      while (q <= len && q - (p + 1) < kWidthDigitsMax && t.At(static_cast<std::size_t>(q)) != '@') ++q;
      const Str collected = t.Copy(static_cast<std::size_t>(p + 1), static_cast<std::size_t>(q - (p + 1)));
      Str e;
      int32_t w = 0;
      if (q <= len && t.At(static_cast<std::size_t>(q)) == '@') {
        // The run time's one conversion, as for every number the door reads:
        // so ":B 10@" and ":B+$A@" are widths, ":B10 @" is not.
        if (RunTimeVal(collected, w)) {
          // Widths beyond what a text can hold behave as 255; negative ones as 0.
          if (w < 0) w = 0;
          if (w > kWidthMax) w = kWidthMax;
          if (right) {
            out.Current().DropLast(recorded);
            e = FitText(saved, w, false);
            if (w > recorded) e = Blanks(w - recorded) + e;
          } else {
            if (saved.Length() > static_cast<std::size_t>(w)) out.Current().DropLast(saved.Length() - static_cast<std::size_t>(w));
            if (w > recorded) e = Blanks(w - recorded);
          }
          recorded = 0;
          p = q + 1;
        } else {
          e = right ? ":B" : ":A";
          p = p + 1;
        }
      } else {
        e = Str(":");
        e.Append(t.At(static_cast<std::size_t>(p)));
        e.Append(collected);
        p = q;
      }
      afterMacro = false;
      saved = e;
      out.AppendText(e);
      continue;
    }

    afterMacro = false;
    recorded = 0;
    saved = ":";
    out.Append(std::string_view(":"));
  }
}

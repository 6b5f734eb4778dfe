// The line chat: both sides type into one shared line, each in its own colour,
// with word wrap at column 78 and the replacements of WORDWRAP.CFG.
#include <string>
#include <string_view>

#include "kit/chat/chat.h"
#include "kit/chat/chat_common.h"
#include "kit/comm/port.h"
#include "kit/console/status_line.h"
#include "kit/input/hotkeys.h"
#include "kit/input/keys.h"
#include "kit/input/supervise.h"
#include "kit/output/display.h"
#include "kit/output/output.h"
#include "kit/output/prompts.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "kit/session/node_status.h"
#include "kit/session/string_table.h"
#include "kit/util/helpers.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr int kWrapColumn = 78;
constexpr std::size_t kReplacementWidth = 45;
constexpr int kMaxReplacements = 25;

// The entries of WORDWRAP.CFG, taken apart once at the chat's start.
struct Replacement {
  Str trigger;      // upper case, "_" as blanks
  Str replacement;  // "_" as blanks
};
struct Replacements {
  Replacement entry[kMaxReplacements];
  int count = 0;
};

Str Underscores(Str s) {
  for (std::size_t i = 1; i <= s.Length(); ++i)
    if (s.At(i) == '_') s.Set(i, ' ');
  return s;
}

bool OnlyBlanks(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// A missing file is no list; a read error once it is open is a run-time error.
void ReadReplacements(Replacements& list) {
  list.count = 0;
  pc::TextFile f;
  if (pc::ResetText(f, (NodeConfig.SystemDir + "\\WORDWRAP.CFG").View()) != 0) return;
  while (list.count < kMaxReplacements) {
    std::string line;
    pc::Check(pc::ReadLine(f, line, kReplacementWidth));
    if (line.empty()) break;
    // A line of blanks would turn every blank typed into nothing.
    if (!OnlyBlanks(line)) {
      line.resize(kReplacementWidth, ' ');
      const Str entry{std::string_view(line)};
      list.entry[list.count++] = {UpCaseStr(Underscores(WordAt(entry, 1))), Underscores(WordAt(entry, 2))};
    }
    if (pc::Eof(f)) break;
  }
  pc::Check(pc::CloseText(f));
}

struct LineChatState {
  Str line;         // ChatLine
  int col = 1;      // ChatCol, always 1 + the length of the line
  bool remote = false;
  Str colour;
};

void NewLine(LineChatState& s) {
  DoorWriteLn(Str());
  s.line.Clear();
  s.col = 1;
}

void WrapBefore(LineChatState& s) {
  int n = ChatWordCount(s.line);
  bool hard = (n <= 1 && s.line.At(1) != ' ') || s.line.At(s.line.Length()) == ' ';
  if (hard) {
    NewLine(s);
    return;
  }
  Str w = WordAt(s.line, static_cast<uint8_t>(n));
  EraseBack(static_cast<uint8_t>(w.Length()));
  DoorWriteLn(Str());
  s.line = w;
  ChatWriteLiteral(Str(), w);
  s.col = static_cast<int>(w.Length()) + 1;
}

void ApplyReplacements(LineChatState& s, const Replacements& list) {
  for (int i = 0; i < list.count; ++i) {
    const Str& trigger = list.entry[i].trigger;
    const Str& replacement = list.entry[i].replacement;
    std::size_t t = trigger.Length();
    const Str shown = StripColourCodes(replacement);
    std::size_t r = shown.Length();
    if (t == 0 || s.line.Length() < t) continue;
    if (!(UpCaseStr(s.line.Copy(s.line.Length() - t + 1, t)) == trigger)) continue;
    EraseBack(static_cast<uint8_t>(t));
    s.line.DropLast(t);
    s.col -= static_cast<int>(t);
    // The board's replacement may carry colour codes; the line holds what the
    // screens show of it, so the wrap column and a moved word stay right.
    if (s.col + static_cast<int>(r) > kWrapColumn) {
      DoorWriteLn(Str());
      DoorWrite(s.colour + replacement);
      s.line = shown;
      s.col = static_cast<int>(r) + 1;
    } else {
      DoorWrite(s.colour + replacement);
      s.line += shown;
      s.col += static_cast<int>(r);
    }
  }
}

void Handle(LineChatState& s, uint8_t c, const Replacements& list) {
  if (c == 127) c = 8;  // DEL: the Backspace key of most terminals
  if (s.col > kWrapColumn && c != 13 && c != 8 && c != ' ') WrapBefore(s);
  if (c == 8) {
    if (s.col > 1) {
      EraseBack(1);
      s.line.DropLast(1);
      --s.col;
    }
    return;
  }
  if (c == 13) {
    NewLine(s);
    return;
  }
  // Only blanks get this far; a full line takes no more of them.
  if (s.line.Length() == Str::kCapacity) return;
  DoorWrite(s.colour + Str::Of(c));
  s.line += c;
  ++s.col;
  ApplyReplacements(s, list);
}

// One character from the typist given; the colour follows the typist.
void Type(LineChatState& s, bool remote, uint8_t c, const Replacements& list) {
  if (remote != s.remote) {
    s.remote = remote;
    s.colour = ChatColourFor(remote);
  }
  Handle(s, c, list);
}

}  // namespace

void LineChat(uint8_t startScreen) {
  LogLine("Sysop started linechat.");
  CountedString<8> chatStart = TimeNow();
  WriteNodeStatus(17, Str());

  Replacements list;
  ReadReplacements(list);

  UserSession.ChattedSysop = 1;
  UserSession.ChatRequest = 0;
  DrawStatusLine();

  DisplayFile(ChatTextDir() + (startScreen == 2 ? "\\CHATSTA1" : "\\CHATSTAR"));

  SessionState->PagePause = 0;
  LineChatState s;
  s.colour = ChatColourFor(false);

  bool done = false;
  while (!done) {
    bool typed = false;
    if (SuperviseTick()) {
      uint8_t k = ChatReadKey();
      // A sysop key (the viewer) may have switched the page pause on.
      SessionState->PagePause = 0;
      // The key reader hands a caller's byte over first: it stays the
      // caller's, so the caller's ESC never ends the chat.
      bool remote = SessionState->KeySource == kKeySourceRemote;
      if (k == 27 && !remote) {
        done = true;
      } else if (IsChatCharacter(k)) {
        // Handled at once: a caller's byte in the same pass must not lose it.
        Type(s, remote, k, list);
        typed = true;
      }
    }
    if (!UserSession.LocalOnly && PortCharReady()) {
      uint8_t k = DoorReadKey();
      if (IsChatCharacter(k)) Type(s, true, k, list);
      typed = true;
    }
    if (!typed && !done) pc::PcIdle(SupervisionDeadlineMs());
  }

  DisplayFile(ChatTextDir() + "\\CHATEND");
  SessionState->PagePause = 1;
  ChatAddTime(chatStart);
  LogLine("Sysop ended linechat.");
}

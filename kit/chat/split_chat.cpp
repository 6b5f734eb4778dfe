// The split-screen chat: the sysop types in the upper area, the caller in the
// lower one; every character is placed with its own cursor sequence, so both
// screens show the same picture.
#include "kit/chat/chat.h"
#include "kit/chat/chat_common.h"
#include "kit/chat/screen_save.h"
#include "kit/comm/port.h"
#include "kit/console/status_line.h"
#include "kit/input/keys.h"
#include "kit/input/supervise.h"
#include "kit/output/display.h"
#include "kit/output/output.h"
#include "kit/output/prompts.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "kit/session/node_status.h"
#include "kit/util/helpers.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/scan_codes.h"

namespace {

constexpr int kFirstColumn = 2;
constexpr int kLastColumn = 78;
constexpr int kLabelColumn = 60;
constexpr int kLabelWidth = 13;

struct Area {
  int firstRow;
  int lastRow;
  CountedString<80> previous;  // SplitLines entry 1
  CountedString<80> current;   // SplitLines entry 2
  int col = kFirstColumn;      // SplitCol
  int row;                     // SplitRow
};

struct SplitState {
  Area sysop{2, 10, {}, {}, kFirstColumn, 2};
  Area caller{12, 21, {}, {}, kFirstColumn, 12};
  bool remote = true;
  Str colour;
};

void ShowFrame() { DisplayFile(ChatTextDir() + "\\SPLIT"); }

void WriteLabel(int row, const Str& name) {
  DoorGotoXY(kLabelColumn, static_cast<int16_t>(row));
  DoorWrite(FitText(name, kLabelWidth, true));
}

void Goto(int col, int row) { DoorGotoXY(static_cast<int16_t>(col), static_cast<int16_t>(row)); }

// A full area keeps its last two lines and goes on on its third row.
void ScrollIfFull(Area& a, const Str& colour) {
  if (a.row <= a.lastRow) return;
  Str blanks = FitText(Str(), kLastColumn - kFirstColumn + 1, true);
  for (int row = a.firstRow; row <= a.lastRow; ++row) {
    Goto(kFirstColumn, row);
    DoorWrite(blanks);
  }
  Goto(kFirstColumn, a.firstRow);
  ChatWriteLiteral(colour, a.previous);
  Goto(kFirstColumn, a.firstRow + 1);
  ChatWriteLiteral(colour, a.current);
  a.col = kFirstColumn;
  a.row = a.firstRow + 2;
}

void Wrap(Area& a, uint8_t c, const Str& colour) {
  CountedString<80> w;
  int n = ChatWordCount(a.current);
  uint8_t last = a.current.At(a.current.Length());
  if (n > 1 && c != ' ' && last != ' ') {
    w = WordAt(a.current, static_cast<uint8_t>(n));
    Goto(a.col, a.row);
    EraseBack(static_cast<uint8_t>(w.Length()));
    a.current.DropLast(w.Length());
  }
  a.col = kFirstColumn;
  ++a.row;
  ScrollIfFull(a, colour);
  a.previous = a.current;
  a.current = w;
  Goto(a.col, a.row);
  ChatWriteLiteral(colour, w);
  a.col = static_cast<int>(w.Length()) + kFirstColumn;
}

void Handle(SplitState& s, uint8_t c) {
  if (c == 127) c = 8;  // DEL: the Backspace key of most terminals
  Area& a = s.remote ? s.caller : s.sysop;
  Area& other = s.remote ? s.sysop : s.caller;
  if (c == 8) {
    if (a.col > kFirstColumn) {
      Goto(a.col, a.row);
      EraseBack(1);
      --a.col;
      a.current.DropLast(1);
    }
  } else if (c == 13) {
    a.col = kFirstColumn;
    ++a.row;
    Goto(kFirstColumn, a.row);
  } else {
    if (a.col > kLastColumn) Wrap(a, c, s.colour);
    Goto(a.col, a.row);
    ++a.col;
    a.current += c;
    DoorWrite(s.colour + Str::Of(c));
  }
  ScrollIfFull(a, s.colour);
  if (c == 13) {
    a.previous = a.current;
    a.current.Clear();
    Goto(other.col, other.row);
  }
}

// One character from the typist given; the colour follows the typist.
void Type(SplitState& s, bool remote, uint8_t c) {
  if (remote != s.remote) {
    s.remote = remote;
    s.colour = ChatColourFor(remote);
  }
  Handle(s, c);
}

}  // namespace

void SplitChat() {
  LogLine("Sysop started splitchat.");
  CountedString<8> chatStart = TimeNow();
  WriteNodeStatus(17, Str());
  SessionState->PagePause = 0;
  UserSession.ChatRequest = 0;
  DrawStatusLine();

  ShowFrame();
  // Showing the frame switches the page pause on again; the chat runs without.
  SessionState->PagePause = 0;
  WriteLabel(11, NodeConfig.SysopName);
  WriteLabel(22, UserSession.UserName);

  SplitState s;
  s.colour = ChatColourFor(true);

  bool done = false;
  while (!done) {
    bool typed = false;
    if (SuperviseTick()) {
      uint8_t k = pc::crt::ReadKey();
      if (k == 27) {
        done = true;
      } else if (k == 0) {
        uint8_t scan = pc::crt::ReadKey();
        if (scan == pc::scan::kF1) {
          done = true;
        } else if (scan == pc::scan::kAltV) {
          ViewLocalFile();
          ShowFrame();
        } else if (scan == pc::scan::kAltR) {
          ShowFrame();
        } else if (scan == pc::scan::kAltQ) {
          UserSession.CaptureOn = UserSession.CaptureOn ? 0 : 1;
          DrawStatusLine();
          if (UserSession.CaptureOn) CaptureOpen();
          else CaptureClose();
        }
        SessionState->PagePause = 0;
      } else if (IsChatCharacter(k)) {
        // Handled at once: a caller's byte in the same pass must not lose it.
        Type(s, false, k);
        typed = true;
      }
    }
    if (!UserSession.LocalOnly && PortCharReady()) {
      uint8_t k = DoorReadKey();
      if (IsChatCharacter(k)) Type(s, true, k);
      typed = true;
    }
    if (!typed && !done) pc::PcIdle(SupervisionDeadlineMs());
  }

  DoorWriteLn("@CLS@");
  SessionState->PagePause = 1;
  ChatAddTime(chatStart);
  LogLine("Sysop ended splitchat.");
}

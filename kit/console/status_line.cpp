/*
 * Draws two rows of user and node facts at the top of the local screen and keeps the text window
 * below them. DrawStatusLine opens the window to the full screen, writes RowOne and the page built
 * by RowTwo, then starts the window at row 3 again. EraseStatusLine blanks the rows and leaves the
 * full window when StatusLineOn is off, so a caller sets that flag before calling either one.
 */
#include "kit/console/status_line.h"

#include "kit/console/event_description.h"
#include "kit/console/local_write.h"
#include "kit/records/records.h"
#include "kit/util/helpers.h"
#include "pc/bios_functions.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/registers.h"

namespace {

namespace int10 = pc::bios::video;

constexpr int kColumns = 80;
constexpr uint16_t kCursorHidden = 0x2607;  // start line 6 with the invisible bit
constexpr uint16_t kCursorNormal = 0x0506;

int LocalLinesL() { return SessionState ? SessionState->LocalLines : 25; }

Str Blanks(int n) {
  Str s;
  for (int i = 0; i < n; ++i) s.Append(uint8_t{' '});
  return s;
}

Str Field(const Str& s, int width) { return FitText(s, width, true); }

// Whole kilobytes only, since the division drops the rest: 65535 bytes show as 63k.
Str HeapText() {
  Str s = IntToStr(static_cast<int32_t>(pc::MemAvail() / 1024));
  s.Append("k");
  return Field(s, 10);
}

Str LocationPart() { return Str(" Location:") + Field(Str(UserSession.Location), 30); }

// The joined text is cut or padded to 16 as a whole, so a long byte figure cannot push the next
// label along.
Str Transfer(double bytes, int32_t files) {
  Str s = RealToStrWidth(bytes, 0);
  s.Append("(");
  s.Append(IntToStr(files));
  s.Append(")");
  return Field(s, 16);
}

// The parts add up to 80 columns: 6 + 30 for the name, 10 + 10 for the minutes, 16 up to the
// bracket, 5 flags and 3 to close. A capital letter means the flag is on.
Str RowOne() {
  Str row(" User:");
  row += Field(Str(UserSession.UserName), 30);
  row += "     Time:";
  row += IntToStrWidth(UserSession.SecondsLeft / 60, 10);
  row += "        Flags: [";
  row += UserSession.TerminalType == "ANS" ? "A" : "a";
  row += UserSession.FlagS ? "S" : "s";
  row += UserSession.FlagC ? "C" : "c";
  row += UserSession.CaptureOn ? "Q" : "q";
  row += (UserSession.FlagF2 || UserSession.FlagF) ? "F" : "f";
  row += "-] ";
  return row;
}

// Heap at columns 64-73 after a text of 63 columns.
Str WithHeapAt64(const Str& first63) { return first63 + HeapText() + Blanks(7); }

// Each page must fill 80 columns, or cells of the page shown before stay behind. Page 2, for
// example, is 40 for the location, then 4 + 16 twice. A longer label needs as many blanks fewer.
Str RowTwo(uint8_t page) {
  switch (page) {
    case 1:
      return LocationPart() + " Heap memory: " + HeapText() + Blanks(16);
    case 2:
      return LocationPart() + " UL:" + Transfer(UserSession.UploadBytes, UserSession.UploadFiles) + " DL:" +
             Transfer(UserSession.DownloadBytes, UserSession.DownloadFiles);
    case 3:
      return LocationPart() + " Next event:" + Field(EventDescription(), 28);
    case 4:
      return LocationPart() + " ConfAxx: [" + Field(Str(UserSession.ConfAccess), 3) + "] Securitylevel: [" +
             IntToStrWidth(UserSession.SecurityLevel, 3) + "]    ";
    case 9:
      return Str(" Hidden: ") + (UserSession.Hidden ? "Yes" : "No ") + " Lines:" +
             IntToStrWidth(UserSession.ScreenLength, 3) + Blanks(58);
    case 10:
      return Str(" Password:") + Field(UpCaseStr(Str(UserSession.Password)), 30) + " Heap memory: " + HeapText() +
             Blanks(16);
    case 11:
    case 12: {
      const auto& pw = page == 11 ? NodeConfig.SysopPassword1 : NodeConfig.SysopPassword2;
      return WithHeapAt64(Str(" System password:") + Field(UpCaseStr(Str(pw)), 15) + Blanks(31));
    }
    case 14:
      return WithHeapAt64(Str(" Newuser password:") + Field(UpCaseStr(Str(NodeConfig.NewUserPassword)), 15) +
                          " VIP password:" + Field(Str(NodeConfig.VipPassword), 15) + " ");
    case 16:
      return Blanks(40) + " Heap memory: " + HeapText() + Blanks(16);
    default:
      return WithHeapAt64(LocationPart() + Blanks(23));
  }
}

void CursorShape(uint16_t shape) {
  pc::Registers r;
  r.set_ah(int10::kCursorShape);
  r.cx = shape;
  pc::Intr(pc::bios::kVideoInt, r);
}

}  // namespace

// The BIOS cell write does not move the cursor, so the loop does. At column 80 it stays put, which
// lets a full row be written without a wrap or scroll; longer text would keep overwriting the last
// cell.
void WriteAttrText(uint8_t attr, const Str& text) {
  for (std::size_t i = 1; i <= text.Length(); ++i) {
    pc::Registers r;
    r.set_ah(int10::kWriteCell);
    r.set_al(text.At(i));
    r.set_bh(0);
    r.set_bl(attr);
    r.cx = 1;
    pc::Intr(pc::bios::kVideoInt, r);
    if (pc::crt::WhereX() < kColumns) pc::crt::GotoXY(pc::crt::WhereX() + 1, pc::crt::WhereY());
  }
}

void HideCursor() { CursorShape(kCursorHidden); }
void ShowCursor() { CursorShape(kCursorNormal); }

// With 1 in BL, bit 7 of an attribute means blinking instead of a bright background.
void SetBlinkMode() {
  pc::Registers r;
  r.set_ah(int10::kPalette);
  r.set_al(int10::kPalBlink);
  r.set_bl(1);
  pc::Intr(pc::bios::kVideoInt, r);
}

void SetBorderColour(uint8_t colour) {
  pc::Registers r;
  r.set_ah(int10::kPalette);
  r.set_al(int10::kPalOverscan);
  r.set_bh(colour);
  pc::Intr(pc::bios::kVideoInt, r);
}

void DrawStatusLine() {
  HideCursor();
  if (!UserSession.StatusLineOn) {
    ShowCursor();
    return;
  }
  const uint8_t keepAttr = pc::crt::GetTextAttr();
  // These are relative to the window in force, so they must be read before it changes.
  const int keepX = pc::crt::WhereX(), keepY = pc::crt::WhereY();
  const int lines = LocalLinesL();
  const uint8_t normal = static_cast<uint8_t>(NodeConfig.StatusFore + 16 * NodeConfig.StatusBack);
  // Adding 8 to the background sets the blink bit: colour 15 on background 1 gives 15 + 16 * 9 =
  // 159, or 0x9F.
  const uint8_t highlight = static_cast<uint8_t>(NodeConfig.StatusHighlight + 16 * (NodeConfig.StatusBack + 8));
  const uint8_t page = SessionState ? SessionState->StatusPage : 1;

  pc::crt::Window(1, 1, kColumns, lines);
  SetBlinkMode();
  pc::crt::GotoXY(1, 1);
  WriteAttrText(normal, RowOne());
  pc::crt::GotoXY(1, 2);
  WriteAttrText(normal, RowTwo(page));
  // RowTwo leaves the first 40 columns of page 16 blank for this text.
  if (page == 16) {
    pc::crt::GotoXY(1, 2);
    WriteAttrText(highlight, Str(" INCOMMING CALL!"));
    SetBlinkMode();
  }
  if (UserSession.ChatRequest) {
    // Column 7 is where RowOne puts the name, after the six characters of its label, and the width
    // of 30 covers the same cells.
    pc::crt::GotoXY(7, 1);
    WriteAttrText(highlight, Field(Str(UserSession.UserName), 30));
    SetBlinkMode();
  }
  // Setting a window homes the cursor, so the saved position goes back afterwards. It counts from
  // row 3 now; if the full window was in force on entry, the cursor ends two rows lower.
  pc::crt::Window(1, 3, kColumns, lines);
  ShowCursor();
  pc::crt::GotoXY(keepX, keepY);
  pc::crt::SetTextAttr(keepAttr);
}

void EraseStatusLine() {
  const uint8_t keepAttr = pc::crt::GetTextAttr();
  const int lines = LocalLinesL();
  pc::crt::Window(1, 1, kColumns, lines);
  pc::crt::GotoXY(1, 1);
  // The colour code makes the blanks black on black. Each text fills a whole row, so the second
  // one lands on row 2.
  const Str blankRow = Str("@X00") + Blanks(kColumns);
  LocalWrite(blankRow);
  LocalWrite(blankRow);
  if (UserSession.StatusLineOn) pc::crt::Window(1, 3, kColumns, lines);
  pc::crt::SetTextAttr(keepAttr);
}

/*
 * Expands one @-macro found at a given place in a text. MatchMacro tries the table's names in
 * order and calls the first match's function with a Call, through which that function reads the
 * text, moves the position past its parameters or keeps the recorded width. Most entries turn a
 * session or node value into text, while a few act on the session. Waiting, prompting, hanging up
 * and moving the cursor are kept to the live pass, because captured output is expanded a second
 * time.
 */
#include "kit/output/macros.h"

#include <cmath>
#include <string_view>

#include "kit/comm/port.h"
#include "kit/output/output.h"
#include "kit/output/prompts.h"
#include "kit/records/records.h"
#include "kit/session/conference.h"
#include "kit/session/startup.h"
#include "kit/util/helpers.h"
#include "pc/dos.h"

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint32_t kDelayMs = 100;
constexpr int kMciSlot = 1;

Str Whole(int32_t n) { return IntToStrWidth(n, 0); }
Str Real(double x) { return RealToStrWidth(x, 0); }
// Builds ESC, "[", "1" and the final letter: four bytes, which is the width of 4 the table records
// for the cursor macros.
Str Cursor(char final) {
  Str r = Str::Of(kEsc);
  r.Append("[1");
  r.Append(static_cast<uint8_t>(final));
  return r;
}

uint8_t CurrentConference() { return static_cast<uint8_t>(static_cast<uint32_t>(UserSession.Conference.Get()) & 0xFF); }

// For ratio type 4 this is the byte limit less the bytes used. Otherwise it is uploads times ratio
// less downloads, held between 0 and the limit: ratio 3, 1000 up, 500 down and a limit of 2000
// give 2500, shown as 2000.
Str BytesAvailable() {
  constexpr double kMaxWhole = 2147483647.0;
  if (UserSession.RatioType == 4) {
    const int64_t left = int64_t{UserSession.ByteLimit.Get()} - int64_t{UserSession.BytesUsed.Get()};
    return Whole(static_cast<int32_t>(static_cast<uint32_t>(left)));
  }
  const double x = UserSession.Ratio * UserSession.UploadBytes.Get() - UserSession.DownloadBytes.Get();
  if (x > UserSession.ByteLimit.Get()) return Whole(UserSession.ByteLimit.Get());
  if (x <= 0.0) return "0";
  if (x >= kMaxWhole) return "2147483647";
  return Real(std::trunc(x));
}

Str RatioTypeName(uint8_t type) {
  switch (type) {
    case 0: return "NONE";
    case 1: return "FILES&BYTES";
    case 2: return "FILES";
    case 3: return "BYTES";
    case 4: return "DISABLED";
    default: return {};
  }
}

// Null when there is no pointer block; Mci then treats the list as empty.
MciEntry* MciListHead() {
  if (!KitPointerBlock) return nullptr;
  return static_cast<MciEntry*>(KitPointerBlock[kMciSlot]);
}

// One macro being expanded: the text, where its name began, and what the
// expansion may change besides its text.
struct Call {
  const Str& t;
  uint16_t p;  // just after the "@"
  // False on the capture pass, where an action on the caller's screen or line must not be
  // repeated.
  bool live;
  uint16_t& position;      // just after the name; parameters move it on
  bool unchanged = false;  // the recorded width stays as it was
};

Str ConfNum(Call&) {
  if (NodeConfig.ConferenceOrdinals) return Whole(ConferenceOrdinal(CurrentConference()));
  return Whole(static_cast<int16_t>(static_cast<uint32_t>(UserSession.Conference.Get()) & 0xFFFF));
}

// Needs no test of live, because its table entry is marked liveOnly and is skipped on the capture
// pass.
Str HangUp(Call&) {
  if (NodeConfig.ComSpeed != 0) PortHangUp();
  return {};
}

Str Wait(Call& c) {
  if (c.live) pc::Delay(kDelayMs);
  return {};
}

// Does not test live, so a captured text sets the same values twice. LineCount goes back to 0 so
// that a full page passes before the next page prompt.
void SetPagePause(Call& c, bool on) {
  if (SessionState) {
    SessionState->PagePause = on;
    SessionState->LineCount = 0;
  }
  c.unchanged = true;
}
Str PauseOff(Call& c) {
  SetPagePause(c, false);
  return {};
}
Str PauseOn(Call& c) {
  SetPagePause(c, true);
  return {};
}

Str Pause(Call& c) {
  // Position p - 1 is the opening "@". The closing one is copied too, because the scanner skips it
  // in the text after a match.
  if (!c.live) return c.t.Copy(c.p - 1u, 7);  // "@PAUSE@" as written
  PressEnterPause();
  return {};
}

// "GOTOXY:col,row@", each number of up to two characters.
Str GotoXY(Call& c) {
  // For "GOTOXY:5,10@" the position starts on the "5". The column stops at the comma, the row
  // takes "10", and q ends on the "@".
  const std::size_t len = c.t.Length();
  std::size_t q = c.position;
  const std::size_t colStart = q;
  while (q <= len && q - colStart < 2 && c.t.At(q) != ',') ++q;
  const Str column = c.t.Copy(colStart, q - colStart);
  ++q;  // the ","
  const std::size_t rowStart = q;
  while (q <= len && q - rowStart < 2 && c.t.At(q) != '@') ++q;
  const Str row = c.t.Copy(rowStart, q - rowStart);
  const auto x = static_cast<uint8_t>(StrToInt(column));
  const int16_t y = StrToInt(row);
  if (c.live) DoorGotoXY(x, y);
  // Left on the closing "@", which the scanner's closing rule skips.
  c.position = static_cast<uint16_t>(q);
  return {};
}

// "MCIn": the n-th text of the list, one digit.
Str Mci(Call& c) {
  const std::size_t at = c.position;
  const uint8_t digit = c.t.At(at);
  // A character that is not a digit, or the end of the text, gives 0, which selects no entry.
  const int n = (digit >= '0' && digit <= '9') ? digit - '0' : 0;
  // The character is used up even when it is not a digit, but the position never goes further than
  // one past the text.
  if (at <= c.t.Length()) c.position = static_cast<uint16_t>(at + 1);
  int count = 1;
  MciEntry* entry = MciListHead();
  // Entries are counted from 1: for "MCI3" the loop steps twice and stops on the third. A shorter
  // list ends in null.
  while (entry && count < n) {
    entry = entry->Next;
    ++count;
  }
  // The test of n matters for 0, where the loop has not moved and entry is still the head.
  if (entry && n >= 1) return entry->Text;
  c.unchanged = true;
  return {};
}

// One table row. The name must be in upper case, since MatchMacro compares it with upper-cased
// text.
struct Macro {
  std::string_view name;
  Str (*expand)(Call&);
  // The width the scanner records; empty: the expansion's length.
  std::optional<uint8_t> width = {};
  bool liveOnly = false;  // the capture pass leaves it as written
};

// Tried in this order: a longer name comes before a shorter one it begins
// with (TIMELEFT before TIME, PAUSEOFF before PAUSE, UPBYTES before UP).
constexpr Macro kMacros[] = {
    {"BAUDSTR", [](Call&) -> Str { return UserSession.BaudText; }},
    {"BOARDNAME", [](Call&) -> Str { return NodeConfig.BoardName; }},
    {"BYTESAVAIL", [](Call&) { return BytesAvailable(); }},
    {"CALLS", [](Call&) { return Whole(UserSession.Calls); }},
    {"COMPUTER", [](Call&) -> Str { return UserSession.Computer; }},
    {"CONFNUM", ConfNum},
    {"CONFNAME", [](Call&) { return ConferenceName(CurrentConference()); }},
    {"CPSDOWN", [](Call&) { return Whole(UserSession.CpsDown); }},
    {"CPSUP", [](Call&) { return Whole(UserSession.CpsUp); }},
    {"LEFT", [](Call&) { return Cursor('D'); }, 4},
    {"RIGHT", [](Call&) { return Cursor('C'); }, 4},
    {"REALNAME", [](Call&) -> Str { return UserSession.RealName; }},
    {"LOCATION", [](Call&) -> Str { return UserSession.Location; }},
    {"PHONE", [](Call&) -> Str { return UserSession.Phone; }},
    {"WHO1", [](Call&) { return Str(UserSession.Who1 ? "YES" : "NO "); }, 3},
    {"LASTDIR", [](Call&) { return Whole(ConferenceLastDir(CurrentConference())); }},
    {"SYSOP", [](Call&) -> Str { return NodeConfig.SysopName; }},
    {"HANGUP", HangUp, 0, true},
    {"LOCATED", [](Call&) -> Str { return NodeConfig.BoardLocation; }},
    {"USERNAME", [](Call&) -> Str { return UserSession.UserName; }},
    {"SENTBY", [](Call&) -> Str { return UserSession.SentBy; }},
    {"NAME", [](Call&) -> Str { return UserSession.UserName; }},
    {"ONLINEBAUD", [](Call&) -> Str { return UserSession.OnlineBaud; }},
    {"NODE", [](Call&) { return Whole(UserSession.DropNode); }},
    {"NETNAME", [](Call&) -> Str { return UserSession.NetName; }},
    {"ENTER", [](Call&) { return Str("\r\n"); }, 5},
    {"TIMELEFT", [](Call&) { return Whole(UserSession.SecondsLeft.Get() / 60); }},
    {"TIME", [](Call&) { return TimeNow(); }, 8},
    {"DATE", [](Call&) { return DateNow(); }, 8},
    {"DELAY", Wait, 5},
    {"PROTOCOL",
     [](Call&) {
       return UserSession.Protocol != 0 ? Str(ProtocolName(NodeConfig, UserSession.Protocol)) : Str("None");
     }},
    {"PAUSEOFF", PauseOff},
    {"PAUSEON", PauseOn},
    {"PAUSE", Pause, 5},
    {"DLBYTES", [](Call&) { return Real(UserSession.DownloadBytes); }},
    {"RATIOTYPE", [](Call&) { return RatioTypeName(UserSession.RatioType); }},
    {"RATIO", [](Call&) { return UserSession.RatioType >= 4 ? Str("DISABLED") : Whole(UserSession.Ratio); }},
    {"MSGLEFT", [](Call&) { return Whole(UserSession.MessagesLeft); }},
    {"MSGREAD", [](Call&) { return Whole(UserSession.MessagesRead); }},
    {"LASTDATEON", [](Call&) -> Str { return UserSession.LastDateOn; }},
    {"SECURITY", [](Call&) { return Whole(UserSession.SecurityLevel); }},
    {"UPBYTES", [](Call&) { return Real(UserSession.UploadBytes); }},
    {"DLFILES", [](Call&) { return Real(UserSession.DownloadFiles.Get()); }},
    {"UPFILES", [](Call&) { return Real(UserSession.UploadFiles.Get()); }},
    {"UP", [](Call&) { return Cursor('A'); }, 4},
    {"DOWN", [](Call&) { return Cursor('B'); }, 4},
    {"GOTOXY:", GotoXY, 0},
    {"MCI", Mci},
};

}  // namespace

// Finds the macro whose name starts at p. The closing "@" is not checked here; what follows the
// name is left to the scanner.
MacroMatch MatchMacro(const Str& t, uint16_t p, ExpandMode mode) {
  const bool live = mode == ExpandMode::Live;
  for (const Macro& macro : kMacros) {
    // A skipped HANGUP ends as no match, so the scanner puts out the "@" and the name follows as
    // plain text.
    if (macro.liveOnly && !live) continue;
    // The name's last character must lie within the text: at p = 2, "TIME" ends at position 5.
    if (p + macro.name.size() - 1 > t.Length()) continue;
    if (!(UpCaseStr(t.Copy(p, macro.name.size())) == macro.name)) continue;

    MacroMatch m;
    m.matched = true;
    // Set before the expansion runs, because GotoXY and Mci start reading their parameters here
    // and move this same field through the reference in Call.
    m.position = static_cast<uint16_t>(p + macro.name.size());
    Call call{t, p, live, m.position};
    m.expansion = macro.expand(call);
    // The test is whether a width is present, not whether it is nonzero, so GOTOXY's 0 is recorded
    // as 0. When unchanged is set, the width stays empty and the scanner keeps its earlier one.
    if (!call.unchanged) m.width = macro.width ? *macro.width : static_cast<uint8_t>(m.expansion.Length());
    return m;
  }
  return {};
}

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

enum class Macro {
  BaudStr, BoardName, BytesAvail, Calls, Computer, ConfNum, ConfName, CpsDown, CpsUp, Left, Right,
  RealName, Location, Phone, Who1, LastDir, Sysop, HangUp, Located, UserName, SentBy, Name,
  OnlineBaud, Node, NetName, Enter, TimeLeft, Time, Date, Delay, Protocol, PauseOff, PauseOn,
  Pause, DlBytes, RatioType, Ratio, MsgLeft, MsgRead, LastDateOn, Security, UpBytes, DlFiles,
  UpFiles, Up, Down, GotoXY, Mci,
};

struct Name {
  std::string_view text;
  Macro macro;
};

// Tried in this order: a longer name comes before a shorter one it begins
// with (TIMELEFT before TIME, PAUSEOFF before PAUSE, UPBYTES before UP).
constexpr Name kNames[] = {
    {"BAUDSTR", Macro::BaudStr},     {"BOARDNAME", Macro::BoardName}, {"BYTESAVAIL", Macro::BytesAvail},
    {"CALLS", Macro::Calls},         {"COMPUTER", Macro::Computer},   {"CONFNUM", Macro::ConfNum},
    {"CONFNAME", Macro::ConfName},   {"CPSDOWN", Macro::CpsDown},     {"CPSUP", Macro::CpsUp},
    {"LEFT", Macro::Left},           {"RIGHT", Macro::Right},         {"REALNAME", Macro::RealName},
    {"LOCATION", Macro::Location},   {"PHONE", Macro::Phone},         {"WHO1", Macro::Who1},
    {"LASTDIR", Macro::LastDir},     {"SYSOP", Macro::Sysop},         {"HANGUP", Macro::HangUp},
    {"LOCATED", Macro::Located},     {"USERNAME", Macro::UserName},   {"SENTBY", Macro::SentBy},
    {"NAME", Macro::Name},           {"ONLINEBAUD", Macro::OnlineBaud}, {"NODE", Macro::Node},
    {"NETNAME", Macro::NetName},     {"ENTER", Macro::Enter},         {"TIMELEFT", Macro::TimeLeft},
    {"TIME", Macro::Time},           {"DATE", Macro::Date},           {"DELAY", Macro::Delay},
    {"PROTOCOL", Macro::Protocol},   {"PAUSEOFF", Macro::PauseOff},   {"PAUSEON", Macro::PauseOn},
    {"PAUSE", Macro::Pause},         {"DLBYTES", Macro::DlBytes},     {"RATIOTYPE", Macro::RatioType},
    {"RATIO", Macro::Ratio},         {"MSGLEFT", Macro::MsgLeft},     {"MSGREAD", Macro::MsgRead},
    {"LASTDATEON", Macro::LastDateOn}, {"SECURITY", Macro::Security}, {"UPBYTES", Macro::UpBytes},
    {"DLFILES", Macro::DlFiles},     {"UPFILES", Macro::UpFiles},     {"UP", Macro::Up},
    {"DOWN", Macro::Down},           {"GOTOXY:", Macro::GotoXY},      {"MCI", Macro::Mci},
};

constexpr uint8_t kEsc = 27;
constexpr uint32_t kDelayMs = 100;
constexpr int kMciSlot = 1;

Str Whole(int32_t n) { return IntToStrWidth(n, 0); }
Str Real(double x) { return RealToStrWidth(x, 0); }
Str Cursor(char final) {
  Str r = Str::Of(kEsc);
  r.Append("[1");
  r.Append(static_cast<uint8_t>(final));
  return r;
}

uint8_t CurrentConference() { return static_cast<uint8_t>(static_cast<uint32_t>(UserSession.Conference.Get()) & 0xFF); }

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

MciEntry* MciListHead() {
  if (!KitPointerBlock) return nullptr;
  return static_cast<MciEntry*>(KitPointerBlock[kMciSlot]);
}

}  // namespace

MacroMatch MatchMacro(const Str& t, uint16_t p, ExpandMode mode) {
  const bool live = mode == ExpandMode::Live;
  const std::size_t len = t.Length();
  for (const Name& name : kNames) {
    // The capture pass does not know HANGUP: it stays as written.
    if (name.macro == Macro::HangUp && !live) continue;
    if (p + name.text.size() - 1 > len) continue;
    if (!(UpCaseStr(t.Copy(p, name.text.size())) == name.text)) continue;

    MacroMatch m;
    m.matched = true;
    m.position = static_cast<uint16_t>(p + name.text.size());
    Str& e = m.expansion;
    std::optional<uint8_t> fixed;
    bool unchanged = false;

    switch (name.macro) {
      case Macro::BaudStr: e = UserSession.BaudText; break;
      case Macro::BoardName: e = NodeConfig.BoardName; break;
      case Macro::BytesAvail: e = BytesAvailable(); break;
      case Macro::Calls: e = Whole(UserSession.Calls); break;
      case Macro::Computer: e = UserSession.Computer; break;
      case Macro::ConfNum:
        if (NodeConfig.ConferenceOrdinals) {
          e = Whole(ConferenceOrdinal(CurrentConference()));
        } else {
          e = Whole(static_cast<int16_t>(static_cast<uint32_t>(UserSession.Conference.Get()) & 0xFFFF));
        }
        break;
      case Macro::ConfName: e = ConferenceName(CurrentConference()); break;
      case Macro::CpsDown: e = Whole(UserSession.CpsDown); break;
      case Macro::CpsUp: e = Whole(UserSession.CpsUp); break;
      case Macro::Left: e = Cursor('D'); fixed = 4; break;
      case Macro::Right: e = Cursor('C'); fixed = 4; break;
      case Macro::RealName: e = UserSession.RealName; break;
      case Macro::Location: e = UserSession.Location; break;
      case Macro::Phone: e = UserSession.Phone; break;
      case Macro::Who1: e = UserSession.Who1 ? "YES" : "NO "; fixed = 3; break;
      case Macro::LastDir: e = Whole(ConferenceLastDir(CurrentConference())); break;
      case Macro::Sysop: e = NodeConfig.SysopName; break;
      case Macro::HangUp:
        if (NodeConfig.ComSpeed != 0) PortHangUp();
        fixed = 0;
        break;
      case Macro::Located: e = NodeConfig.BoardLocation; break;
      case Macro::UserName: e = UserSession.UserName; break;
      case Macro::SentBy: e = UserSession.SentBy; break;
      case Macro::Name: e = UserSession.UserName; break;
      case Macro::OnlineBaud: e = UserSession.OnlineBaud; break;
      case Macro::Node: e = Whole(UserSession.DropNode); break;
      case Macro::NetName: e = UserSession.NetName; break;
      case Macro::Enter: e = "\r\n"; fixed = 5; break;
      case Macro::TimeLeft: e = Whole(UserSession.SecondsLeft.Get() / 60); break;
      case Macro::Time: e = TimeNow(); fixed = 8; break;
      case Macro::Date: e = DateNow(); fixed = 8; break;
      case Macro::Delay:
        if (live) pc::Delay(kDelayMs);
        fixed = 5;
        break;
      case Macro::Protocol:
        e = UserSession.Protocol != 0 ? Str(ProtocolName(NodeConfig, UserSession.Protocol)) : Str("None");
        break;
      case Macro::PauseOff:
      case Macro::PauseOn:
        if (SessionState) {
          SessionState->PagePause = name.macro == Macro::PauseOn;
          SessionState->LineCount = 0;
        }
        unchanged = true;
        break;
      case Macro::Pause:
        if (live) {
          PressEnterPause();
        } else {
          e = t.Copy(p - 1u, 7);  // "@PAUSE@" as written
        }
        fixed = 5;
        break;
      case Macro::DlBytes: e = Real(UserSession.DownloadBytes); break;
      case Macro::RatioType: e = RatioTypeName(UserSession.RatioType); break;
      case Macro::Ratio: e = UserSession.RatioType >= 4 ? Str("DISABLED") : Whole(UserSession.Ratio); break;
      case Macro::MsgLeft: e = Whole(UserSession.MessagesLeft); break;
      case Macro::MsgRead: e = Whole(UserSession.MessagesRead); break;
      case Macro::LastDateOn: e = UserSession.LastDateOn; break;
      case Macro::Security: e = Whole(UserSession.SecurityLevel); break;
      case Macro::UpBytes: e = Real(UserSession.UploadBytes); break;
      case Macro::DlFiles: e = Real(UserSession.DownloadFiles.Get()); break;
      case Macro::UpFiles: e = Real(UserSession.UploadFiles.Get()); break;
      case Macro::Up: e = Cursor('A'); fixed = 4; break;
      case Macro::Down: e = Cursor('B'); fixed = 4; break;
      case Macro::GotoXY: {
        std::size_t q = m.position;
        const std::size_t colStart = q;
        while (q <= len && q - colStart < 2 && t.At(q) != ',') ++q;
        const Str column = t.Copy(colStart, q - colStart);
        ++q;  // the ","
        const std::size_t rowStart = q;
        while (q <= len && q - rowStart < 2 && t.At(q) != '@') ++q;
        const Str row = t.Copy(rowStart, q - rowStart);
        const auto x = static_cast<uint8_t>(StrToInt(column));
        const int16_t y = StrToInt(row);
        if (live) DoorGotoXY(x, y);
        // Left on the closing "@", which the scanner's closing rule skips.
        m.position = static_cast<uint16_t>(q);
        fixed = 0;
        break;
      }
      case Macro::Mci: {
        const std::size_t at = m.position;
        const uint8_t digit = t.At(at);
        const int n = (digit >= '0' && digit <= '9') ? digit - '0' : 0;
        if (at <= len) m.position = static_cast<uint16_t>(at + 1);
        int count = 1;
        MciEntry* entry = MciListHead();
        while (entry && count < n) {
          entry = entry->Next;
          ++count;
        }
        if (entry && n >= 1) {
          e = entry->Text;
        } else {
          unchanged = true;
        }
        break;
      }
    }

    if (unchanged) {
      m.width.reset();
    } else if (fixed) {
      m.width = fixed;
    } else {
      m.width = static_cast<uint8_t>(e.Length());
    }
    return m;
  }
  return {};
}

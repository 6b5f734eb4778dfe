// One line of the last-callers list, and the size formatters.
#include <cmath>

#include "kit/comm/port.h"
#include "kit/output/output.h"
#include "kit/records/records.h"
#include "kit/session/log_capture.h"
#include "kit/util/helpers.h"
#include "log/viewer.h"

// DoorWriteRaw would not do here: it writes to the console beside the
// emulator, and the emulator applies a colour only at the next character it
// shows, so the text would appear in the colour before the palette code.
void WriteRecordText(const Str& text) {
  LocalEcho(text);
  if (UserSession.CaptureOn) CaptureWrite(text);
  if (!UserSession.LocalOnly) PortSendText(text);
}

void ShowActionLetter(char letter, uint8_t flag) {
  DoorWrite(flag != 0 ? Str::Of(static_cast<uint8_t>(letter)) : Str("-"));
}

namespace {

Str SizeWithUnit(int32_t bytes, const char* smallUnit) {
  if (bytes > 10000000) return IntToStr(bytes / 1048576) + "mb";
  return IntToStr(bytes / 1024) + smallUnit;
}

// H:MM of a time on line. The hour is the last digit of the whole hours; a
// remainder that rounds up to a full hour is shown as the next hour with 00
// rather than as minute 60.
Str OnlineTime(int32_t seconds) {
  int32_t hours = seconds / 3600;
  int32_t minutes = static_cast<int32_t>(std::lround((seconds % 3600) / 60.0));
  if (minutes == 60 || minutes == -60) {
    hours += minutes / 60;
    minutes = 0;
  }
  return PadLeft(IntToStr(hours), 1) + ":" + TwoDigits(minutes);
}

Str SpeedField(const LastCallRecord& r) {
  if (r.ConnectSpeed == "0") return Str("00.0 ");
  // Offsets 91 to 93 whatever the length byte says.
  Str s;
  s += r.ConnectSpeed.text[0];
  s += r.ConnectSpeed.text[1];
  s += ".";
  s += r.ConnectSpeed.text[2];
  s += " ";
  return s;
}

}  // namespace

Str SizeCell(int32_t bytes) { return SizeWithUnit(bytes, ""); }
Str SizeText(int32_t bytes) { return SizeWithUnit(bytes, "k"); }

void ShowCallerLine(const LastCallRecord& r) {
  DoorWrite(Palette[4]);
  WriteRecordText(SpeedField(r));
  DoorWrite(Palette[5] + PadRight(IntToStr(r.Node), 1) + " ");
  DoorWrite(Palette[6]);
  WriteRecordText(PadRight(Str(r.UserName), 16) + " ");
  DoorWrite(Palette[7]);
  WriteRecordText(PadRight(Str(r.Location), 22) + " ");
  DoorWrite(Palette[8]);
  WriteRecordText(Str(r.LogonTime) + " ");
  DoorWrite(Palette[9] + "[");
  if (r.TimesOn == 1) {
    DoorWrite(">NEW!<");
  } else {
    ShowActionLetter('W', r.WantedChat);
    ShowActionLetter('C', r.ChattedSysop);
    ShowActionLetter('R', r.ReadMessages);
    ShowActionLetter('D', r.DidDownload);
    ShowActionLetter('U', r.DidUpload);
    ShowActionLetter('L', r.LostCarrier);
  }
  DoorWrite("] " + Palette[10] + OnlineTime(r.OnlineSeconds));
  DoorWriteLn(Palette[11] + PadLeft(SizeCell(r.UploadBytes), 5) + Palette[12] +
              PadLeft(SizeCell(r.DownloadBytes), 5));
}

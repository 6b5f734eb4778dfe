// The local ANSI emulator on any byte stream: the open sequence never grows
// past 50 bytes and the cursor never leaves the window, whatever the screen
// set-up (status line, 25 or 50 rows, mode flags, the caller's page length).
#include <cstdint>
#include <cstdlib>

#include "kit/console/ansi.h"
#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckInvariants() {
  Check(AnsiState.Pending.Length() <= 50);
  const pc::VideoState v = pc::CurrentVideoState();
  const pc::crt::WindowRect w = pc::crt::GetWindow();
  Check(w.x1 >= 1 && w.x1 <= w.x2 && w.x2 <= pc::kColumns);
  Check(w.y1 >= 1 && w.y1 <= w.y2 && w.y2 <= v.rows);
  const int col = v.cursorCol + 1, row = v.cursorRow + 1;
  Check(col >= w.x1 && col <= w.x2 && row >= w.y1 && row <= w.y2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t setup = data[0];
  const uint8_t pageLengths[4] = {0, 24, 48, 99};

  pc::MachineConfig config;
  config.adapterRows = (setup & 0x01) ? 50 : 25;
  pc::Machine machine(config);
  KitResetGlobals();
  SessionStateRecord session{};
  session.LocalLines = (setup & 0x02) ? 50 : 25;
  session.StatusPage = static_cast<uint8_t>(data[1] % 24);
  SessionState = &session;
  NodeConfig.Lines25 = (setup & 0x04) ? 0 : 1;
  NodeConfig.Lines50 = (setup & 0x08) ? 1 : 0;
  NodeConfig.MonoScreen = (setup & 0x10) ? 1 : 0;
  UserSession.StatusLineOn = (setup & 0x20) ? 1 : 0;
  UserSession.ScreenLength = pageLengths[setup >> 6];
  ClearLocalScreen();
  CheckInvariants();

  for (size_t i = 2; i < size; ++i) {
    AnsiPutByte(data[i]);
    CheckInvariants();
  }
  SessionState = nullptr;
  KitResetGlobals();
  return 0;
}

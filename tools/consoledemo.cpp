// Shows a test screen through the sysop console and writes every key the
// console delivers to a file, one "character;scan code" line per key.
//
//   consoledemo KEYFILE
//
// Keys: b switches the screen off and on (the blanker), c hides and shows the
// cursor, q ends. The screen's rows follow the adapter the console offers.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/idler.h"
#include "host/sysop_console.h"
#include "kit/console/status_line.h"
#include "kit/input/lights.h"
#include "pc/bios_functions.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/registers.h"

namespace {

// The attribute stays set and the cursor stays after the text, so DrawTestScreen and the key loop
// put back 0x07 and (1, 9) afterwards.
void At(int col, int row, uint8_t attr, const std::string& text) {
  pc::crt::GotoXY(col, row);
  pc::crt::SetTextAttr(attr);
  pc::crt::Write(text);
}

void DrawTestScreen(int rows) {
  pc::crt::SetTextAttr(0x07);
  pc::crt::ClrScr();
  At(1, 1, 0x1E, " Sysop console test ");
  At(1, 2, 0x0B, std::string(40, '\xC4'));
  At(1, 3, 0x07, "\xFE glyphs: \xDA\xBF\xC0\xD9 \xB0\xB1\xB2\xDB \x01\x02\x03 \x82\xE1\xE3");
  At(1, 4, 0x07, "fg:");
  // Attribute 0 would be black on black, so the first digit is drawn with 0x70, black on grey. For
  // c = 10 an A in colour 10 lands in column 15.
  for (int c = 0; c < 16; ++c) At(5 + c, 4, static_cast<uint8_t>(c == 0 ? 0x70 : c), std::string(1, "0123456789ABCDEF"[c]));
  At(1, 5, 0x07, "bg:");
  // The background sits above the low four bits: c = 4 gives 0x4F. The row stops at 7 because bit
  // 7 makes text blink, as 0x8E does in row 6.
  for (int c = 0; c < 8; ++c) At(5 + c, 5, static_cast<uint8_t>(c << 4 | 0x0F), std::string(1, static_cast<char>('0' + c)));
  At(1, 6, 0x8E, "BLINK");
  At(1, 7, 0x07, "adapter rows " + std::to_string(rows));
  At(1, rows, 0x07, "bottom row");
  pc::crt::SetTextAttr(0x07);
  pc::crt::GotoXY(1, 9);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: consoledemo KEYFILE\n");
    return 2;
  }
  const char* setting = std::getenv("DOOR_CONSOLE");
  std::string error;
  auto console = host::MakeSysopConsole(setting ? setting : "tty", false, error);
  if (!console) {
    std::fprintf(stderr, "consoledemo: %s\n", error.c_str());
    return 1;
  }
  FILE* keys = std::fopen(argv[1], "w");
  if (!keys) {
    std::perror(argv[1]);
    return 1;
  }

  auto idler = std::make_shared<host::HostIdler>();
  pc::MachineConfig config;
  config.idler = idler;
  config.clock = std::make_shared<pc::HostClock>();
  // The machine takes its row count from here, so the console has to exist before the machine
  // does.
  config.adapterRows = console->AdapterRows();
  pc::Machine machine(config);
  idler->Add(console.get());
  console->Attach(machine);
  const int rows = console->AdapterRows();
  if (rows == 50) pc::crt::TextMode(pc::crt::kModeCo80 + pc::crt::kFont8x8);
  DrawTestScreen(pc::crt::ScreenRows());

  bool dark = false, hidden = false, done = false;
  while (!done) {
    idler->Idle(10);
    // Takes every key that is waiting, but stops at q: keys typed behind it are not written to the
    // file.
    while (machine.keyboard().Waiting() && !done) {
      pc::Registers r;
      // The BIOS read waits for a key, hence the Waiting test first. It returns the character in
      // AL and the scan code in AH, so the a key is written as 97;30.
      r.set_ah(pc::bios::keyboard::kRead);
      pc::Intr(pc::bios::kKeyboardInt, r);
      std::fprintf(keys, "%u;%u\n", r.al(), r.ah());
      std::fflush(keys);
      // The six blanks wipe what a longer text left: "key 0;0" has 7 characters, the longest, "key
      // 255;255", has 11.
      At(1, 8, 0x0A, "key " + std::to_string(r.al()) + ";" + std::to_string(r.ah()) + "      ");
      pc::crt::SetTextAttr(0x07);
      pc::crt::GotoXY(1, 9);
      if (r.al() == 'q') done = true;
      if (r.al() == 'b') {
        dark = !dark;
        dark ? LocalScreenOff() : LocalScreenOn();
      }
      if (r.al() == 'c') {
        hidden = !hidden;
        hidden ? HideCursor() : ShowCursor();
      }
    }
  }
  pc::crt::WriteLn("closing line");
  // Gives the console a last turn with the closing line on the screen, before Restore and before
  // it leaves the idler.
  idler->RunParticipants();
  console->Restore(machine);
  idler->Remove(console.get());
  std::fclose(keys);
  return 0;
}

// The colour palette and MORVANTE.INI.
#include <string>

#include "log/viewer.h"
#include "pc/dos.h"

namespace {

constexpr const char* kDefaultPalette[kPaletteSlots + 1] = {
    "",     "@X16", "@X07", "@X01", "@X04", "@X04", "@X02", "@X06", "@X01", "@X05",
    "@X03", "@X07", "@X07", "@X16", "@X04", "@X01", "@X03", "@X02",
};

}  // namespace

void SetDefaultPalette() {
  Palette[0].Clear();
  for (int k = 1; k <= kPaletteSlots; ++k) Palette[k] = kDefaultPalette[k];
}

// Lines starting with ";" are comments. An empty line takes no slot either:
// it is the usual separator in a settings file, and letting it blank a colour
// or shift every later slot by one would surprise the sysop.
void ReadPaletteFile() {
  pc::TextFile f;
  pc::Check(pc::ResetText(f, "MORVANTE.INI"));
  ReadPaletteFrom(f);
}

void ReadPaletteFrom(pc::TextFile& f) {
  int slot = 1;
  std::string line;
  while (slot <= kPaletteSlots && !pc::Eof(f)) {
    pc::Check(pc::ReadLine(f, line, 255));
    if (line.empty() || line[0] == ';') continue;
    Palette[slot++] = std::string_view(line).substr(0, 4);
  }
  pc::Check(pc::CloseText(f));
}

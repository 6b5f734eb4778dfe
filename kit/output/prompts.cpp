#include "kit/output/prompts.h"

#include "kit/output/output.h"
#include "kit/records/records.h"
#include "kit/session/string_table.h"
#include "kit/util/helpers.h"

namespace {
constexpr int16_t kPressEnterEntry = 71;
constexpr int16_t kMoreEntry = 72;
// Wide enough to wipe any prompt that fits on one line.
constexpr uint8_t kPromptWidth = 78;
// Set while the press-Enter prompt's own text is written: a pause in that
// text (a control-A or @PAUSE@) would show the prompt inside itself for ever.
bool gWritingPausePrompt = false;
}  // namespace

void EraseBack(uint8_t n) {
  DoorCursorLeft(n);
  DoorWriteRaw(FitText(Str(), n, true));
  DoorCursorLeft(n);
}

void PressEnterPause() {
  if (gWritingPausePrompt) return;
  {
    // Cleared however the write ends (a forced end unwinds through it).
    struct Writing {
      Writing() { gWritingPausePrompt = true; }
      ~Writing() { gWritingPausePrompt = false; }
    } writing;
    DoorWrite(StringEntry(kPressEnterEntry) + " ");
  }
  PromptKeys.hotKey();
  EraseBack(kPromptWidth);
}

void MorePrompt() {
  DoorWrite(StringEntry(kMoreEntry) + " ");
  Str answer = PromptKeys.inputLine(2).Copy(1, 2);
  EraseBack(kPromptWidth);
  answer = UpCaseStr(answer);
  if (answer == "NS") {
    SessionState->PagePause = 0;
  } else if (answer == "N") {
    SessionState->StopDisplay = 1;
  }
}

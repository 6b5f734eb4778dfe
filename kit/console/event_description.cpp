#include "kit/console/event_description.h"

#include <iterator>

#include "kit/records/event_action.h"
#include "kit/records/records.h"
#include "kit/util/helpers.h"

namespace {

// The text of each kind after the time; the kinds with an argument show it
// followed by a blank. Kinds 10 to 15 have none, and the time goes too.
struct KindText {
  const char* text;
  bool argument;
};
constexpr KindText kKindTexts[] = {
    {" No Event ", false},
    {" BBS Reset ", false},
    {" Exit BBS ", false},
    {" Online Door ", true},
    {" Cd Start Track:", true},
    {" Cd Stop", false},
    {" Type ", true},
    {" Offline Door ", true},
    {" Beep ", true},
    {" Forced Logoff ", false},
};

}  // namespace

Str EventDescription() {
  using namespace event_action;
  if (!SessionState) return {};
  const SessionStateRecord& s = *SessionState;
  const uint8_t action = s.EventAction;
  const uint8_t kind = action & kKindMask;
  Str text;
  if (kind < std::size(kKindTexts)) {
    text = Str(s.NextEventTime) + kKindTexts[kind].text;
    if (kKindTexts[kind].argument) text = text + Str(s.EventArgument) + " ";
  }
  text = FitText(text, 36, true);
  if (action & kOffHook) {
    text += "Offhook";
  } else if (action & kOnHook) {
    text += "Onhook ";
  } else {
    text += "  -    ";
  }
  text += " ";
  if (action & kFieldYes) {
    text += " Yes  ";
  } else if (action & kFieldNo) {
    text += " No   ";
  } else {
    text += " Both ";
  }
  return text;
}

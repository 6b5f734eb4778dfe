#include "kit/console/event_description.h"

#include "kit/records/records.h"
#include "kit/util/helpers.h"

Str EventDescription() {
  if (!SessionState) return {};
  const SessionStateRecord& s = *SessionState;
  const uint8_t action = s.EventAction;
  const Str arg(s.EventArgument);
  Str text(s.NextEventTime);
  switch (action & 0x0F) {
    case 0: text += " No Event "; break;
    case 1: text += " BBS Reset "; break;
    case 2: text += " Exit BBS "; break;
    case 3: text = text + " Online Door " + arg + " "; break;
    case 4: text = text + " Cd Start Track:" + arg + " "; break;
    case 5: text += " Cd Stop"; break;
    case 6: text = text + " Type " + arg + " "; break;
    case 7: text = text + " Offline Door " + arg + " "; break;
    case 8: text = text + " Beep " + arg + " "; break;
    case 9: text += " Forced Logoff "; break;
    default: text.Clear(); break;
  }
  text = FitText(text, 36, true);
  if (action & 0x80) {
    text += "Offhook";
  } else if (action & 0x40) {
    text += "Onhook ";
  } else {
    text += "  -    ";
  }
  text += " ";
  if (action & 0x20) {
    text += " Yes  ";
  } else if (action & 0x10) {
    text += " No   ";
  } else {
    text += " Both ";
  }
  return text;
}

// A fresh PC and kit with the local screen cleared the kit's way: 25 rows,
// a page of 24 lines, with or without the status line.
#pragma once

#include "kit/console/ansi.h"
#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "pc/machine.h"

namespace benchscreen {

class KitScreen {
 public:
  explicit KitScreen(bool statusLine) {
    KitResetGlobals();
    session_.LocalLines = 25;
    session_.StatusPage = 1;
    SessionState = &session_;
    NodeConfig.Lines25 = 1;
    UserSession.ScreenLength = 24;
    UserSession.StatusLineOn = statusLine ? 1 : 0;
    ClearLocalScreen();
  }
  ~KitScreen() {
    SessionState = nullptr;
    KitResetGlobals();
  }
  SessionStateRecord& Session() { return session_; }

 private:
  pc::Machine machine_;
  SessionStateRecord session_{};
};

}  // namespace benchscreen

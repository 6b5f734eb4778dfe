// The kit's text scanner on its own, in the test's process: a machine, a
// session record and an ANSI caller, no files. For the tests of the macros
// and colour codes, which read only session values.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/output/macros.h"
#include "kit/output/scanner.h"
#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "pc/machine.h"

namespace support {

inline const std::string kEsc = "\x1b";

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KitResetGlobals();
    SessionState = &state_;
    UserSession.TerminalType = "ANS";
  }
  void TearDown() override { KitResetGlobals(); }

  // The text with its codes expanded, the three parts joined.
  static std::string Expand(const std::string& text, ExpandMode mode = ExpandMode::Capture) {
    Str p1, p2, p3;
    ExpandText(Str(text), p1, p2, p3, mode);
    return std::string(p1.View()) + std::string(p2.View()) + std::string(p3.View());
  }

  // A row of a table of expansions: `setup` changes the session (or the
  // node's configuration) for this row only.
  struct Row {
    const char* title;
    std::string text;
    std::string expected;
    std::function<void()> setup = nullptr;
  };
  static void ExpandRows(const std::vector<Row>& rows, ExpandMode mode = ExpandMode::Capture) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.title);
      const UserSessionRecord savedUser = UserSession;
      const NodeConfigRecord savedConfig = NodeConfig;
      if (row.setup) row.setup();
      EXPECT_EQ(Expand(row.text, mode), row.expected);
      UserSession = savedUser;
      NodeConfig = savedConfig;
    }
  }

  pc::Machine machine_;
  SessionStateRecord state_{};
};

}  // namespace support

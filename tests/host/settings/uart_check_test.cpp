// DOOR_COMn_UART held against the node's ComBase and ComIrq, with the base
// read as the kit's port open reads it: decimal, or "$" and hexadecimal
// digits, its low 16 bits; any other text is 0.
#include <gtest/gtest.h>

#include <string>

#include "host/settings.h"
#include "tests/support/board.h"

namespace host {
namespace {

TEST(UartCheck, ComBaseAsTheKitReadsIt) {
  const struct {
    const char* base;
    int irq;
    const char* refusal;  // null: DOOR_COM1_UART=2A0,5 is accepted
  } cases[] = {
      {"672", 5, nullptr},
      {"$2A0", 5, nullptr},
      {"$2a0", 5, nullptr},
      {"$02A0", 5, nullptr},
      {" 672", 5, nullptr},           // leading blanks are skipped
      {"+672", 5, nullptr},
      {"66208", 5, nullptr},          // 672 + 65536: the low 16 bits
      {"672 ", 5, "puts COM1 at 0,5 (ComBase 672 , ComIrq 5)"},  // nothing may follow
      {"2A0", 5, "at 0,5 (ComBase 2A0, ComIrq 5); the two must agree. ComBase is read as a decimal number, or $"},
      {"0x2A0", 5, "puts COM1 at 0,5"},
      {"", 5, "puts COM1 at 0,5"},
      {"$2F8", 5, "puts COM1 at 2F8,5 (ComBase $2F8, ComIrq 5)"},
      {"$2A0", 3, "puts COM1 at 2A0,3"},
      {"$2A0", 0, "drives COM1 at its standard place (3F8,4, ComIrq 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("ComBase \"") + c.base + "\", ComIrq " + std::to_string(c.irq));
    support::Board board;
    board.UseUart();
    board.config.ComBase = c.base;
    board.config.ComIrq = static_cast<uint8_t>(c.irq);
    board.Write();
    const SettingsReport r =
        CheckSettings(board.Env({{"DOOR_COM1", "stdio"}, {"DOOR_COM1_UART", "2A0,5"}}), {"morvante", "1"}, board.WorkDir());
    if (!c.refusal) {
      EXPECT_TRUE(r.errors.empty()) << r.errors[0];
      continue;
    }
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].rfind("DOOR_COM1_UART=2A0,5: the node's configuration ", 0), 0u) << r.errors[0];
    EXPECT_NE(r.errors[0].find(c.refusal), std::string::npos) << r.errors[0];
  }
}

// The node number is read as the kit reads it too: the check finds the
// node's configuration by the same number the door will use.
TEST(UartCheck, NodeNumberAsTheKitReadsIt) {
  support::Board board;
  board.UseUart();
  board.config.ComBase = "$2F8";
  board.config.ComIrq = 5;
  board.Write();
  for (const char* node : {"1", "$1", " 1", "+01"}) {
    SCOPED_TRACE(node);
    const SettingsReport r =
        CheckSettings(board.Env({{"DOOR_COM1", "stdio"}, {"DOOR_COM1_UART", "2A0,5"}}), {"morvante", node}, board.WorkDir());
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("puts COM1 at 2F8,5"), std::string::npos) << r.errors[0];
  }
}

}  // namespace
}  // namespace host

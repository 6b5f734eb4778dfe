/*
 * Checks the fixed-width text that EventDescription builds from the next event's time, action byte
 * and argument. A table row is written into session_, which the fixture has made the kit's current
 * session, and the result is compared as one string. That string joins 36 columns of event text, 7
 * of hook state, a blank and 6 for the last field, 50 in all.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/console/event_description.h"
#include "local_screen.h"

namespace screentest {
namespace {

struct DescriptionCase {
  const char* what;
  const char* time;
  // Read in parts: the low four bits pick the event text, 10h gives No and 20h Yes in the last
  // field, neither gives Both, 40h is on hook and 80h off hook. So 26h is kind 6 with 20h set:
  // Type and Yes.
  uint8_t action;
  const char* argument;
  std::string first36;
  const char* hook;
  const char* which;
};

// Adding 36 blanks before the cut gives exactly 36 characters for an empty text as well as a long
// one.
std::string Pad36(const std::string& s) { return (s + std::string(36, ' ')).substr(0, 36); }

TEST_F(LocalScreen, EventDescriptions) {
  const DescriptionCase cases[] = {
      {"placeholder at start", "00:00", 0x01, "", Pad36("00:00 BBS Reset "), "  -    ", " Both "},
      {"reset keyword gives 11h", "08:00", 0x11, "", Pad36("08:00 BBS Reset "), "  -    ", " No   "},
      {"off hook", "10:00", 0x80, "", Pad36("10:00 No Event "), "Offhook", " Both "},
      {"on hook", "10:00", 0x40, "", Pad36("10:00 No Event "), "Onhook ", " Both "},
      {"off hook wins over on hook", "10:00", 0xC0, "", Pad36("10:00 No Event "), "Offhook", " Both "},
      {"type", "12:00", 0x26, "NEWS", Pad36("12:00 Type NEWS "), "  -    ", " Yes  "},
      {"logoff", "23:30", 0x29, "", Pad36("23:30 Forced Logoff "), "  -    ", " Yes  "},
      {"online door", "01:00", 0x23, "GAME", Pad36("01:00 Online Door GAME "), "  -    ", " Yes  "},
      {"offline door", "02:00", 0x17, "PACK", Pad36("02:00 Offline Door PACK "), "  -    ", " No   "},
      {"exit BBS", "02:00", 0x02, "", Pad36("02:00 Exit BBS "), "  -    ", " Both "},
      {"cd start", "03:00", 0x04, "7", Pad36("03:00 Cd Start Track:7 "), "  -    ", " Both "},
      {"cd stop", "03:10", 0x05, "", Pad36("03:10 Cd Stop"), "  -    ", " Both "},
      {"beep", "10:00", 0x08, "3", Pad36("10:00 Beep 3 "), "  -    ", " Both "},
      {"no event", "10:00", 0x00, "", Pad36("10:00 No Event "), "  -    ", " Both "},
      {"kinds 10-15 show no time either", "10:00", 0x2A, "X", std::string(36, ' '), "  -    ", " Yes  "},
      {"kind 15", "10:00", 0x0F, "X", std::string(36, ' '), "  -    ", " Both "},
      {"a long argument is cut at 36", "04:00", 0x23, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123",
       "04:00 Online Door ABCDEFGHIJKLMNOPQR", "  -    ", " Yes  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All three fields are set for every row, so nothing carries over from the row before.
    session_.NextEventTime = c.time;
    session_.EventAction = c.action;
    session_.EventArgument = c.argument;
    EXPECT_EQ(std::string(EventDescription().View()), c.first36 + c.hook + " " + c.which);
  }
}

}  // namespace
}  // namespace screentest

// The settings as the table reads them: only the exact names count, a near
// miss is named for the family it misses, and each value lands in its field.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/host_log.h"
#include "host/settings.h"

namespace host {
namespace {

using Env = std::map<std::string, std::string>;

// With nothing set, C still exists and stands for the root directory.
TEST(SettingsNames, DrivesAreTheLettersCToZThatHaveADirectory) {
  EXPECT_EQ(DrivesOf({}), (std::map<char, std::string>{{'C', "/"}}));
  // Each rejected entry is one near miss: an empty value, a letter before C, lower case, two
  // letters, no letter, or another name altogether.
  const Env env = {{"DOOR_DRIVE_C", "/srv/bbs"}, {"DOOR_DRIVE_D", "/d"},   {"DOOR_DRIVE_Z", "/z"},
                   {"DOOR_DRIVE_E", ""},         {"DOOR_DRIVE_B", "/b"},   {"DOOR_DRIVE_c", "/lower"},
                   {"DOOR_DRIVE_CD", "/two"},    {"DOOR_DRIVE_", "/none"}, {"DOOR_DRIVES", "/s"},
                   {"DOOR_COM1", "stdio"},       {"TAVROX", "C:\\TAVROX"}};
  EXPECT_EQ(DrivesOf(env), (std::map<char, std::string>{{'C', "/srv/bbs"}, {'D', "/d"}, {'Z', "/z"}}));
}

// The result has eight entries even when nothing is set, and COMn sits at index n - 1.
TEST(SettingsNames, LinesAreComOneToEightByNumber) {
  EXPECT_EQ(ComLinesOf({}), std::vector<std::string>(8));
  // COM3 is set but empty, which reads the same as unset; COM1_UART must not overwrite COM1.
  const Env env = {{"DOOR_COM1", "stdio"},      {"DOOR_COM8", "tty:/dev/ttyS0"}, {"DOOR_COM3", ""},
                   {"DOOR_COM1_UART", "2F8,3"}, {"DOOR_COM9", "fd:3"},           {"DOOR_COM0", "fd:4"},
                   {"DOOR_COM12", "fd:5"},      {"DOOR_CONSOLE", "none"},        {"DOOR_COM", "fd:6"}};
  EXPECT_EQ(ComLinesOf(env), (std::vector<std::string>{"stdio", "", "", "", "", "", "", "tty:/dev/ttyS0"}));
}

// Each name through the table: a member, a family's shape with no member's
// key, or unknown; an empty value is the default and never refused.
TEST(SettingsTable, NamesAndValues) {
  const struct {
    const char* name;
    const char* value;
    const char* refusal;  // what the error says after "NAME=VALUE: ", or null
  } cases[] = {
      {"DOOR_COM1X", "stdio", "no such port setting; ports are DOOR_COM1 to DOOR_COM8"},
      {"DOOR_COM12_UART", "2A0,5", "no such port setting; ports are DOOR_COM1_UART to DOOR_COM8_UART"},
      {"DOOR_DRIVE_", "/", "no such drive setting; drives are DOOR_DRIVE_C to DOOR_DRIVE_Z (upper case)"},
      {"DOOR_COMX", "stdio", "unknown setting; the door reads DOOR_DRIVE_C..Z, DOOR_COM1..8, DOOR_COM1..8_UART,"},
      {"DOOR_COM1_UART", "2A0", "takes BASE,IRQ"},
      {"DOOR_FOSSIL", "yes", "takes on (the default) or off"},
      {"DOOR_FOSSIL", "", nullptr},
      {"DOOR_COM3", "", nullptr},
      {"DOOR_TRACE", "", nullptr},
      {"DOOR_WATCH", "/run/node1.watch", nullptr},
      {"DOOR_DROPFILE_LINE", "", nullptr},
      {"DOOR_DROPFILE_LINE", "raw,utf8", nullptr},
      {"DOOR_DROPFILE_LINE", "telnet,auto", nullptr},
      {"DOOR_DROPFILE_LINE", "telnet,raw", "takes telnet (the default) or raw, either with ,utf8 or ,auto"},
      {"DOOR_DROPFILE_LINE", ",utf8", "takes telnet (the default) or raw, either with ,utf8 or ,auto"},
      // A board's socket is a telnet caller's: a browser's would make each
      // of the page's requests a call in the callers list.
      {"DOOR_DROPFILE_LINE", "web", "takes telnet (the default) or raw, either with ,utf8 or ,auto"},
      {"DOOR_DROPFILE_LINE", "raw,web", "takes telnet (the default) or raw, either with ,utf8 or ,auto"},
      {"DOOR_DROPFILE_LINE", "raw,nowait", "takes telnet (the default) or raw, either with ,utf8 or ,auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const SettingsRead read = ReadSettings({{c.name, c.value}, {"TAVROX", "C:\\TAVROX"}}, false);
    if (!c.refusal) {
      EXPECT_TRUE(read.errors.empty()) << read.errors[0];
      continue;
    }
    ASSERT_EQ(read.errors.size(), 1u);
    EXPECT_EQ(read.errors[0].rfind(std::string(c.name) + "=" + c.value + ": " + c.refusal, 0), 0u) << read.errors[0];
  }
}

TEST(SettingsTable, WhatTheProgramReads) {
  const Settings s = ReadSettings({{"DOOR_COM2_UART", "$2a0,5"},
                                   {"DOOR_FOSSIL", "off"},
                                   {"DOOR_TRACE", "uart,keys"},
                                   {"DOOR_CONSOLE", "none"},
                                   {"DOOR_LOG", "/tmp/host.log"}},
                                  false)
                         .settings;
  ASSERT_TRUE(s.uart[1].has_value());
  EXPECT_EQ(s.uart[1]->base, 0x2A0);
  EXPECT_EQ(s.uart[1]->irq, 5);
  EXPECT_FALSE(s.uart[0].has_value());
  EXPECT_FALSE(s.fossil);
  unsigned mask = 0;
  std::string bad;
  ASSERT_TRUE(ParseTraceCategories("keys,uart", mask, bad));
  EXPECT_EQ(s.trace, mask);
  EXPECT_EQ(s.console, "none");
  EXPECT_EQ(s.log, "/tmp/host.log");
  EXPECT_TRUE(Settings().fossil);
}

}  // namespace
}  // namespace host

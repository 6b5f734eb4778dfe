// The drives and the lines as the settings name them, read in one pass
// over the environment: only the exact names count.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace host

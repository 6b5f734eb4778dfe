/*
 * Checks which console MakeSysopConsole gives for a setting, the terminal at hand and whether
 * stdio carries the caller, and that the terminal is put back afterwards. Cases that depend on a
 * terminal run in a child process through InChild, because they change the session, the
 * environment or the terminal settings. The child reports by exit code, 0 for success and another
 * number for the step that failed, since gtest expectations made there would not reach the parent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <termios.h>

#include <cstdlib>
#include <string>
#include <functional>

#include "host/sysop_console.h"
#include "pty_child.h"

namespace {

TEST(MakeSysopConsole, NoneIsHeadless) {
  std::string error;
  auto c = host::MakeSysopConsole("none", false, error);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->AdapterRows(), 25);
  // Minus one means there is no descriptor to wait on, which the later tests use to recognise the
  // headless console.
  EXPECT_EQ(c->WaitFd(), -1);
  pc::Machine m;
  c->Attach(m);
  c->OnIdle();
  c->Refresh(m);
  c->Restore(m);
  // A second Restore must be harmless.
  c->Restore(m);
}

TEST(MakeSysopConsole, UnknownSettingIsAnError) {
  std::string error;
  EXPECT_EQ(host::MakeSysopConsole("curses", false, error), nullptr);
  EXPECT_NE(error.find("curses"), std::string::npos) << error;
}

TEST(MakeSysopConsole, DefaultIsHeadlessWhileStdioCarriesTheCaller) {
  std::string error;
  auto c = host::MakeSysopConsole("", true, error);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->WaitFd(), -1);
  EXPECT_EQ(c->AdapterRows(), 25);
}

using ptytest::InChild;

TEST(MakeSysopConsole, TtyWithoutAControllingTerminalIsAnError) {
  EXPECT_EQ(InChild([] {
              // This works because a freshly forked child is never a process group leader, for
              // which setsid would fail.
              setsid();  // no controlling terminal any more
              std::string error;
              auto c = host::MakeSysopConsole("tty", false, error);
              if (c) return 1;
              return error.find("/dev/tty") != std::string::npos ? 0 : 2;
            }),
            0);
}

TEST(MakeSysopConsole, DefaultWithoutATerminalFallsBackToHeadless) {
  EXPECT_EQ(InChild([] {
              setsid();
              std::string error;
              auto c = host::MakeSysopConsole("", false, error);
              // The same situation that is an error for "tty" must quietly give a console when no
              // setting was made.
              return c && c->WaitFd() == -1 ? 0 : 1;
            }),
            0);
}

TEST(MakeSysopConsole, UnknownTerminalTypeIsAnError) {
  EXPECT_EQ(InChild(
                [] {
                  // The child gets a pty of 25 rows, so the terminal itself is there and only its
                  // type can be at fault.
                  setenv("TERM", "no-such-terminal-type", 1);
                  std::string error;
                  auto c = host::MakeSysopConsole("tty", false, error);
                  if (c) return 1;
                  return error.find("no-such-terminal-type") != std::string::npos ? 0 : 2;
                },
                25),
            0);
}

TEST(MakeSysopConsole, AdapterRowsFollowTheTerminalsLines) {
  const struct {
    int lines;
    // The adapter has 50 rows only when all of them fit: 49 lines still give 25, and a 24-line
    // terminal gets 25 although one row does not fit.
    int rows;
  } cases[] = {{24, 25}, {25, 25}, {49, 25}, {50, 50}, {60, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const int rows = c.rows;
    EXPECT_EQ(InChild(
                  [rows] {
                    setenv("TERM", "xterm", 1);
                    std::string error;
                    auto console = host::MakeSysopConsole("tty", false, error);
                    return console && console->AdapterRows() == rows ? 0 : 1;
                  },
                  c.lines),
              0);
  }
}

// Compares the four flag words only; control characters and line speeds are left out.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag;
}

TEST(EmergencyRestore, WritesTheSavedSettingsBackAndResetsTheScreen) {
  std::string output;
  const int code = InChild(
      [] {
        setenv("TERM", "xterm", 1);
        setenv("LANG", "C.UTF-8", 1);
        termios before;
        if (tcgetattr(STDIN_FILENO, &before) != 0) return 10;
        std::string error;
        auto console = host::MakeSysopConsole("tty", false, error);
        if (!console) return 11;
        pc::Machine m;
        console->Attach(m);
        termios during;
        tcgetattr(STDIN_FILENO, &during);
        // Without this check the test would pass even if Attach changed nothing and there was
        // nothing to put back.
        if (SameSettings(before, during)) return 12;  // the console has not taken the terminal
        write(STDOUT_FILENO, "<emergency>", 11);
        host::EmergencyRestoreTerminal();  // as a fatal-signal handler would
        termios after;
        tcgetattr(STDIN_FILENO, &after);
        return SameSettings(before, after) ? 0 : 13;
      },
      25, &output);
  EXPECT_EQ(code, 0);
  const std::size_t mark = output.find("<emergency>");
  ASSERT_NE(mark, std::string::npos);
  // Leaves the alternate screen, resets the colours and attributes, and shows the cursor again.
  const std::string reset = "\x1b[?1049l\x1b[0m\x1b[?25h";
  // The reset must follow the marker at once; 11 is the marker's length.
  EXPECT_EQ(output.substr(mark + 11, reset.size()), reset);
}

TEST(EmergencyRestore, WritesNothingOnceTheConsoleHasRestored) {
  std::string output;
  const int code = InChild(
      [] {
        setenv("TERM", "xterm", 1);
        std::string error;
        auto console = host::MakeSysopConsole("tty", false, error);
        if (!console) return 11;
        pc::Machine m;
        console->Attach(m);
        console->Restore(m);
        write(STDOUT_FILENO, "<emergency>", 11);
        host::EmergencyRestoreTerminal();
        write(STDOUT_FILENO, "<end>", 5);
        return 0;
      },
      25, &output);
  EXPECT_EQ(code, 0);
  // The two markers must touch, which shows that the emergency call wrote nothing between them.
  EXPECT_NE(output.find("<emergency><end>"), std::string::npos);
}

}  // namespace

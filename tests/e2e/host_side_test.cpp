// The door's host side as a sysop meets it: settings refused before
// anything starts, the host log's lines, --help and --version.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/door.h"

namespace e2e {
namespace {

using namespace support;

// A remote node on COM1 through the kit's UART driver at the standard place.
class HostSideTest : public ::testing::Test {
 protected:
  HostSideTest() { Shape(board); }
  // A remote node on COM1 through the kit's UART driver, one call.
  static void Shape(Board& b) {
    b.UseUart();
    b.config.Lines25 = 1;
    b.calls = {fixtures::Call("Ann Example")};
  }
  std::string Root() const { return board.bbs.root().string(); }
  std::string LogPath() const { return board.Path("host.log"); }
  std::string DumpPath() const { return board.DumpPath(); }
  // The door as a process with pipes on its standard streams and exactly
  // this environment (the line included).
  Launch Run(const std::map<std::string, std::string>& env, std::vector<std::string> args = {"1", "10", "N"}) const {
    Launch l = LaunchOn(board, LineKind::kPipes, std::move(args));
    l.env = env;
    return l;
  }
  std::map<std::string, std::string> Env(const std::map<std::string, std::string>& extra) const {
    return board.Env(extra);
  }
  // What the door wrote on its standard output, to its end.
  static std::string Output(Door& door) {
    door.Connect();
    door.caller().ReadUntil("", seconds(20));
    return door.caller().Data();
  }

  Board board;
};

struct BadSetting {
  const char* name;  // the test's name
  std::map<std::string, std::string> env;
  std::string refused;  // NAME=VALUE as the message starts
  std::string says;     // what the message says it takes
};

std::ostream& operator<<(std::ostream& os, const BadSetting& b) { return os << b.name; }

class BadSettingTest : public HostSideTest, public ::testing::WithParamInterface<BadSetting> {};

// A bad value ends the start at once: exit 1, the message on standard error
// and in the log file, nothing sent to the caller and no screen made.
TEST_P(BadSettingTest, IsRefusedBeforeAnythingStarts) {
  const BadSetting& b = GetParam();
  board.Write();
  std::map<std::string, std::string> env = Env({{"DOOR_COM1", "stdio"}, {"DOOR_LOG", LogPath()}});
  for (auto [k, v] : b.env) {
    for (std::size_t at; (at = v.find("@ROOT@")) != std::string::npos;) v.replace(at, 6, Root());
    env[k] = v;
  }
  Door door(Run(env));
  ASSERT_EQ(door.Wait(seconds(20)), 1) << door.Errors();
  std::string errors = door.Errors();
  std::string refused = b.refused, says = b.says;
  for (std::string* t : {&refused, &says})
    for (std::size_t at; (at = t->find("@ROOT@")) != std::string::npos;) t->replace(at, 6, Root());
  EXPECT_NE(errors.find("refused: " + refused + ": "), std::string::npos) << errors;
  EXPECT_NE(errors.find(says), std::string::npos) << errors;
  EXPECT_EQ(Output(door), "");
  EXPECT_FALSE(std::filesystem::exists(DumpPath()));
  // The log file is only opened when its own setting is good.
  if (b.env.count("DOOR_LOG") == 0) {
    EXPECT_NE(ReadFile(LogPath()).find("refused: " + refused), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BadSettingTest,
    ::testing::Values(
        BadSetting{"ComPortNine", {{"DOOR_COM9", "stdio"}}, "DOOR_COM9=stdio", "ports are DOOR_COM1 to DOOR_COM8"},
        BadSetting{"ComPortZero", {{"DOOR_COM0", "stdio"}}, "DOOR_COM0=stdio", "ports are DOOR_COM1 to DOOR_COM8"},
        BadSetting{"UartOfPortNine", {{"DOOR_COM9_UART", "2A0,5"}}, "DOOR_COM9_UART=2A0,5",
                   "DOOR_COM1_UART to DOOR_COM8_UART"},
        BadSetting{"DriveDigit", {{"DOOR_DRIVE_1", "/tmp"}}, "DOOR_DRIVE_1=/tmp", "DOOR_DRIVE_C to DOOR_DRIVE_Z"},
        BadSetting{"DriveA", {{"DOOR_DRIVE_A", "/tmp"}}, "DOOR_DRIVE_A=/tmp", "DOOR_DRIVE_C to DOOR_DRIVE_Z"},
        BadSetting{"DriveLowerCase", {{"DOOR_DRIVE_d", "/tmp"}}, "DOOR_DRIVE_d=/tmp", "(upper case)"},
        BadSetting{"DriveNotADirectory", {{"DOOR_DRIVE_D", "@ROOT@/nowhere"}}, "DOOR_DRIVE_D=@ROOT@/nowhere",
                   "not a directory"},
        BadSetting{"FossilMaybe", {{"DOOR_FOSSIL", "maybe"}}, "DOOR_FOSSIL=maybe", "takes on (the default) or off"},
        BadSetting{"ConsoleYes", {{"DOOR_CONSOLE", "yes"}}, "DOOR_CONSOLE=yes", "takes tty"},
        BadSetting{"DumpInMissingDirectory", {{"DOOR_SCREEN_DUMP", "@ROOT@/nowhere/screen.dump"}},
                   "DOOR_SCREEN_DUMP=@ROOT@/nowhere/screen.dump", "the directory @ROOT@/nowhere does not exist"},
        BadSetting{"DumpIsADirectory", {{"DOOR_SCREEN_DUMP", "@ROOT@"}}, "DOOR_SCREEN_DUMP=@ROOT@", "is a directory"},
        BadSetting{"LogInMissingDirectory", {{"DOOR_LOG", "@ROOT@/nowhere/host.log"}},
                   "DOOR_LOG=@ROOT@/nowhere/host.log", "does not exist"},
        BadSetting{"TraceUnknownCategory", {{"DOOR_TRACE", "line,bogus"}}, "DOOR_TRACE=line,bogus",
                   "unknown category \"bogus\""},
        BadSetting{"LineUnknownKind", {{"DOOR_COM1", "carrier-pigeon"}}, "DOOR_COM1=carrier-pigeon",
                   "use stdio, fd:N"},
        BadSetting{"LinePortNotANumber", {{"DOOR_COM1", "tcp:127.0.0.1:http-ish"}},
                   "DOOR_COM1=tcp:127.0.0.1:http-ish", "needs ADDR:PORT"},
        BadSetting{"LinePortTooHigh", {{"DOOR_COM1", "tcp:127.0.0.1:65536"}}, "DOOR_COM1=tcp:127.0.0.1:65536",
                   "needs ADDR:PORT"},
        BadSetting{"LineFdWithNowait", {{"DOOR_COM1", "fd:3,nowait"}}, "DOOR_COM1=fd:3,nowait",
                   "unknown option \"nowait\""},
        BadSetting{"LineListenNotANumber", {{"DOOR_COM1", "listen:x"}}, "DOOR_COM1=listen:x",
                   "needs a descriptor number"},
        BadSetting{"LineTtyWithoutPath", {{"DOOR_COM1", "tty:"}}, "DOOR_COM1=tty:", "needs a device path"},
        BadSetting{"UartNotParsed", {{"DOOR_COM1_UART", "zz"}}, "DOOR_COM1_UART=zz", "BASE,IRQ"},
        BadSetting{"UartIrqEight", {{"DOOR_COM2_UART", "2A0,8"}}, "DOOR_COM2_UART=2A0,8", "an IRQ of 1 to 7"},
        // The node drives COM1 at 3F8, IRQ 4: a moved UART would leave the
        // door with no port, deaf to the caller's hang-up.
        BadSetting{"UartMovedFromAStandardNode", {{"DOOR_COM1_UART", "2A0,5"}}, "DOOR_COM1_UART=2A0,5",
                   "at its standard place (3F8,4, ComIrq 0)"},
        BadSetting{"UnknownSetting", {{"DOOR_COLOUR", "red"}}, "DOOR_COLOUR=red", "unknown setting"}),
    [](const auto& info) { return std::string(info.param.name); });

// A UART placed elsewhere than the node's configuration says.
TEST_F(HostSideTest, UartPlaceThatContradictsTheNodesPortIsRefused) {
  board.config.ComIrq = 5;
  board.config.ComBase = "672";  // 2A0h
  board.config.ComVector = "13";
  board.Write();
  Door door(Run(Env({{"DOOR_COM1", "stdio"}, {"DOOR_COM1_UART", "2F8,3"}})));
  ASSERT_EQ(door.Wait(seconds(20)), 1) << door.Errors();
  EXPECT_NE(door.Errors().find("DOOR_COM1_UART=2F8,3: the node's configuration puts COM1 at 2A0,5"),
            std::string::npos)
      << door.Errors();
}

// ComBase in decimal or in hexadecimal of either case, as the kit reads it.
TEST_F(HostSideTest, UartPlaceThatMatchesTheNodesPortServesTheCaller) {
  for (const char* base : {"672", "$2A0", "$2a0"}) {
    SCOPED_TRACE(base);
    board.config.ComIrq = 5;
    board.config.ComBase = base;
    board.config.ComVector = "13";
    board.Write();
    Door door(Run(Env({{"DOOR_COM1", "stdio"}, {"DOOR_COM1_UART", "2A0,5"}})));
    EXPECT_NE(Output(door).find("Ann Example"), std::string::npos);
    EXPECT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  }
}

// A normal call: the start line with node, line and caller, the end line
// with its reason and exit code, in the file and on standard error alike.
TEST_F(HostSideTest, NormalCallLogsStartAndEnd) {
  board.Write();
  Door door(Run(Env({{"DOOR_COM1", "stdio"}, {"DOOR_LOG", LogPath()}})));
  ASSERT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find("node 1: start: line COM1=stdio, caller Test Caller, TAVROX=C:\\TAVROX\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("node 1: end: exit code 0 ("), std::string::npos) << log;
  EXPECT_EQ(log, door.Errors());
}

// Every line of the log begins with the local time of its writing, to the
// second, as YYYY-MM-DD HH:MM:SS.
TEST_F(HostSideTest, LogLinesBeginWithTheLocalTime) {
  board.Write();
  const std::time_t before = std::time(nullptr);
  Door door(Run(Env({{"DOOR_COM1", "stdio"}, {"DOOR_LOG", LogPath()}})));
  ASSERT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  const std::time_t after = std::time(nullptr);
  std::vector<std::string> stamps;
  for (std::time_t t = before; t <= after; ++t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    stamps.push_back(text);
  }
  std::istringstream log(ReadFile(LogPath()));
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) {
    ASSERT_GT(line.size(), 20u) << line;
    EXPECT_NE(std::find(stamps.begin(), stamps.end(), line.substr(0, 19)), stamps.end()) << line;
    EXPECT_EQ(line.substr(19, 10), " morvante[") << line;
  }
  EXPECT_GE(lines, 2);
}

// A watcher on the watch socket that has pressed keys (character, scan
// code); the descriptor is held open until the door has ended, so the keys
// are read before a hang-up.
int PressAsWatcher(const std::string& watch, const std::vector<std::pair<uint8_t, uint8_t>>& keys) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, watch.data(), watch.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ADD_FAILURE() << "no watch socket at " << watch << ": " << std::strerror(errno);
    close(fd);
    return -1;
  }
  std::string bytes("H\x02\x00\x01\x00", 5);
  for (auto [ch, scan] : keys) bytes += std::string("K\x02\x00", 3) + static_cast<char>(ch) + static_cast<char>(scan);
  EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  return fd;
}

// The end line, whole, of each way the door ends: the reason is the one the
// door ended with, whatever the final screen shows.
TEST_F(HostSideTest, EndLineCarriesTheReasonTheDoorEndedWith) {
  // How the run ends: Enter at the final prompt, by itself, or at the final
  // prompt by the caller's hang-up, a sysop's key, SIGTERM.
  enum class How { kEnter, kAlone, kCallerHangsUp, kSysopKey, kSigterm };
  struct Case {
    const char* what;
    How how;
    uint8_t scan;  // kSysopKey: an Alt key
    void (*before)(Board&);  // before the board is written
    void (*after)(Board&);   // after
    std::map<std::string, std::string> env;
    int code;
    std::string line;
  };
  const Case cases[] = {
      {"normal end", How::kEnter, 0, nullptr, nullptr, {}, 0, "end: exit code 0 (normal end), caller Test Caller"},
      // The door's message of a missing file is the screen's last, yet the
      // door ended normally.
      {"normal end without LASTCALL.DAT", How::kAlone, 0, nullptr,
       [](Board& b) { std::filesystem::remove(b.HostPath(b.bbs.layout.dataDir + "\\LASTCALL.DAT")); }, {}, 0,
       "end: exit code 0 (normal end), caller Test Caller"},
      {"lost carrier", How::kCallerHangsUp, 0, nullptr, nullptr, {}, 0,
       "end: exit code 0 (Lost carrier), caller Test Caller"},
      {"time up", How::kAlone, 0, [](Board& b) { b.caller.SecondsLeft = 0; }, nullptr, {}, 0,
       "end: exit code 0 (Usertime expired), caller Test Caller"},
      {"sysop hang-up", How::kSysopKey, 35, nullptr, nullptr, {}, 0,
       "end: exit code 0 (Sysop hangup.), caller Test Caller"},
      {"sysop exit", How::kSysopKey, 45, nullptr, nullptr, {}, 100,
       "end: exit code 100 (sysop exit, the caller stays on line: Sysop exit.), caller Test Caller"},
      {"SIGTERM", How::kSigterm, 0, nullptr, nullptr, {}, 0, "end: exit code 0 (Host shutdown.), caller Test Caller"},
      {"no serial driver", How::kAlone, 0, [](Board& b) { b.config.ComDriver = 1; }, nullptr,
       {{"DOOR_FOSSIL", "off"}}, 1,
       "end: exit code 1 (start-up failure: Fossil driver is not loaded.), caller Test Caller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board fresh;
    Shape(fresh);
    if (c.before) c.before(fresh);
    fresh.Write();
    if (c.after) c.after(fresh);
    const std::string log = fresh.Path("host.log"), watch = fresh.Path("node1.watch");
    std::map<std::string, std::string> env = fresh.Env({{"DOOR_COM1", "stdio"}, {"DOOR_LOG", log}, {"DOOR_WATCH", watch}});
    for (const auto& [k, v] : c.env) env[k] = v;
    Launch l = LaunchOn(fresh, LineKind::kPipes, {"1"});
    l.env = env;
    Door door(l);
    ASSERT_TRUE(door.Connect());
    int watcher = -1;
    if (c.how != How::kAlone) {
      ASSERT_TRUE(door.caller().ReadUntil(kEnterPrompt, seconds(20))) << door.Errors();
    }
    if (c.how == How::kEnter) door.caller().Send("\r");
    if (c.how == How::kCallerHangsUp) door.caller().StopSending();
    if (c.how == How::kSysopKey) watcher = PressAsWatcher(watch, {{0, c.scan}});
    if (c.how == How::kSigterm) door.Signal(SIGTERM);
    EXPECT_EQ(door.Wait(seconds(20)), c.code) << door.Errors();
    if (watcher >= 0) close(watcher);
    const std::string text = ReadFile(log);
    const std::size_t at = text.find("node 1: end: ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at + 8, text.find('\n', at) - at - 8), c.line) << text;
  }
}

// Start-up failures and run-time errors name the DOS path and the host
// path it became; the local screen keeps its own text.
TEST_F(HostSideTest, FailuresSayWhatWasTriedOnTheHost) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool truncateConfig;
    int code;
    std::vector<std::string> said;
  };
  const std::string root = Root();
  const Case cases[] = {
      {"TAVROX unset", {{"TAVROX", ""}}, false, 1,
       {"start: line COM1=stdio, TAVROX unset", "end: exit code 1 (start-up failure: Set enviromentstring"}},
      {"TAVROX on an unmapped drive",
       {{"TAVROX", "D:\\TAVROX"}},
       false,
       1,
       {"end: exit code 1 (start-up failure: D:\\TAVROX\\CONFIG.1 does not exist!)",
        "find D:\\TAVROX\\CONFIG.1: drive D: is not mapped to a host directory (set DOOR_DRIVE_D)"}},
      {"TAVROX as a host path under a mapped drive C",
       {{"TAVROX", root + "/TAVROX"}},
       false,
       1,
       {"warning: TAVROX=" + root + "/TAVROX is a path on drive C, which DOOR_DRIVE_C maps to " + root,
        "as " + root + root + "/TAVROX/CONFIG.1: DOS error 3 (path not found)"}},
      {"a truncated CONFIG.1",
       {},
       true,
       100,
       {"end: exit code 100 (run-time error 100: disk read error",
        "read C:\\TAVROX\\CONFIG.1 as " + root + "/TAVROX/CONFIG.1: DOS error 100"}},
  };
  board.Write();
  const std::string config = board.bbs.HostPath(board.bbs.layout.home + "\\CONFIG.1").string();
  const std::string whole = ReadFile(config);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(config, std::ios::binary | std::ios::trunc) << (c.truncateConfig ? whole.substr(0, 5000) : whole);
    std::map<std::string, std::string> env = Env({{"DOOR_COM1", "stdio"}});
    for (const auto& [k, v] : c.env) env[k] = v;
    if (env["TAVROX"].empty()) env.erase("TAVROX");
    Door door(Run(env));
    ASSERT_EQ(door.Wait(seconds(20)), c.code) << door.Errors();
    std::string errors = door.Errors();
    for (const std::string& s : c.said) EXPECT_NE(errors.find(s), std::string::npos) << s << "\n" << errors;
  }
}

// A file the door finds but cannot open: the local screen says what the
// door says of a missing file, the host log what the host said.
TEST_F(HostSideTest, FileFoundButUnreadableIsAWarning) {
  board.Write();
  const std::string calls = board.bbs.HostPath(board.bbs.layout.dataDir + "\\LASTCALL.DAT").string();
  std::filesystem::remove(calls);
  std::filesystem::create_directory(calls);
  Door door(Run(Env({{"DOOR_COM1", "stdio"}})));
  ASSERT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  EXPECT_NE(door.Errors().find("warning: open C:\\TAVROX\\DATA\\LASTCALL.DAT as " + calls +
                               ": DOS error 5 (access denied), host: Is a directory"),
            std::string::npos)
      << door.Errors();
}

// A remote node with nothing on its port runs (no carrier), with a warning.
TEST_F(HostSideTest, RemoteNodeWithoutItsLineIsAWarning) {
  board.Write();
  Door door(Run(Env({})));
  ASSERT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  EXPECT_NE(door.Errors().find("warning: the node is a remote node on COM1 but DOOR_COM1 is not set"),
            std::string::npos)
      << door.Errors();
}

// An inherited descriptor that is a plain file carries no caller.
TEST_F(HostSideTest, DescriptorOnARegularFileIsAStartUpFailure) {
  board.Write();
  std::string script = "exec 7<\"$0\"; exec \"$1\" 1 10 N";
  std::ofstream(LogPath() + ".x") << "x";
  Launch l = Run(Env({{"DOOR_COM1", "fd:7"}}));
  l.program = "/bin/sh";
  l.args = {"-c", script, LogPath() + ".x", BuildPath("morvante")};
  Door door(l);
  ASSERT_EQ(door.Wait(seconds(20)), 1) << door.Errors();
  EXPECT_NE(door.Errors().find("DOOR_COM1=fd:7: descriptor 7 is a regular file, not a connection"), std::string::npos)
      << door.Errors();
}

// Under inetd standard error is the caller's socket: nothing of the log,
// traces included, reaches the caller.
TEST_F(HostSideTest, LogNeverGoesToTheCallersLine) {
  board.Write();
  Launch l = Run(Env({{"DOOR_COM1", "stdio"}, {"DOOR_LOG", LogPath()}, {"DOOR_TRACE", "all"}}));
  l.program = "/bin/sh";
  l.args = {"-c", "exec \"$0\" 1 10 N 2>&1", BuildPath("morvante")};
  Door door(l);
  std::string out = Output(door);
  ASSERT_EQ(door.Wait(seconds(20)), 0) << door.Errors();
  EXPECT_NE(out.find("Ann Example"), std::string::npos);
  EXPECT_EQ(out.find("morvante["), std::string::npos) << out;
  const std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find("trace files: open C:\\TAVROX\\DATA\\LASTCALL.DAT as "), std::string::npos) << log;
  EXPECT_NE(log.find("trace line: stdio sent "), std::string::npos) << log;
  EXPECT_NE(log.find("trace uart: UART at 3F8: LCR 83\n"), std::string::npos) << log;  // the divisor latch for 8N1
}

// The sysop presses Enter through the watch socket at the final prompt, with
// the door's standard error on the caller's line as under inetd: the key is
// traced in the log file, the caller gets none of it, and the key took
// effect (the door ended without a byte from the caller).
TEST_F(HostSideTest, KeysTraceGoesToTheLogNotToTheCaller) {
  board.Write();
  const std::string watch = board.Path("node1.watch");
  Launch l = Run(Env({{"DOOR_COM1", "stdio"}, {"DOOR_LOG", LogPath()}, {"DOOR_TRACE", "keys"}, {"DOOR_WATCH", watch}}));
  l.program = "/bin/sh";
  l.args = {"-c", "exec \"$0\" 1 10 2>&1", BuildPath("morvante")};
  Door door(l);
  ASSERT_TRUE(door.Connect());
  ASSERT_TRUE(door.caller().ReadUntil(kEnterPrompt, seconds(20))) << door.caller().Data();

  const int fd = PressAsWatcher(watch, {{13, 28}});
  ASSERT_GE(fd, 0);
  EXPECT_EQ(door.Wait(seconds(20)), 0) << ReadFile(LogPath());
  close(fd);

  const std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find("trace keys: watcher key: character 13, scan code 28\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("trace line:"), std::string::npos) << "keys traces keys only\n" << log;
  door.caller().ReadUntil("", seconds(20));
  const std::string out = door.caller().Data();
  EXPECT_EQ(out.find("trace keys"), std::string::npos) << out;
  EXPECT_EQ(out.find("morvante["), std::string::npos) << out;
}

TEST(HostSideOptions, HelpAndVersionExitZero) {
  Door help({.args = {"--help"}, .workDir = "/", .line = LineKind::kPipes});
  ASSERT_TRUE(help.Connect());
  help.caller().ReadUntil("", seconds(10));
  const std::string text = help.caller().Data();
  EXPECT_EQ(help.Wait(seconds(10)), 0);
  for (const char* part : {"Usage: morvante <node>", "DOOR_COM1..8", "DOOR_LOG", "DOOR_TRACE", "Alt-H", "Exit codes:",
                           "100  sysop exit"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  Door version({.args = {"--version"}, .workDir = "/", .line = LineKind::kPipes});
  ASSERT_TRUE(version.Connect());
  version.caller().ReadUntil("", seconds(10));
  EXPECT_EQ(version.caller().Data().rfind("morvante ", 0), 0u) << version.caller().Data();
  EXPECT_EQ(version.Wait(seconds(10)), 0);
}

}  // namespace
}  // namespace e2e

// File faults: the capture file's disk filling up (the process's file-size
// limit, and /dev/full on the virtual PC), a data directory where the node
// status cannot be written, a log directory that does not exist.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "kit/comm/uart.h"
#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "log/viewer.h"
#include "pc/dos.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "tests/support/door.h"
#include "tests/support/terminal.h"
#include "tests/support/test_line.h"

namespace faults {
namespace {

using namespace support;

namespace fs = std::filesystem;

BoardShape LongCaptureBoard() {
  BoardShape s;
  s.calls = 600;
  s.screenLength = 0;
  s.capture = true;
  return s;
}

// --- The capture file's disk fills up ---

// Room for the screen dump (4000 bytes) and NODE.1, not for the capture of
// a 600-line list.
constexpr rlim_t kFileLimit = 16384;

TEST(DiskFull, CaptureBeyondTheFileSizeLimitIsRunTimeError101) {
  const uint64_t seed = Seed();
  std::string error;
  const Reference ref = RunReference(LongCaptureBoard(), {"1", "600"}, LineKind::kStdioSocket, error);
  ASSERT_EQ(error, "");
  ASSERT_GT(ref.capture.size(), kFileLimit);
  for (LineKind line : {LineKind::kStdioSocket, LineKind::kTcp, LineKind::kStdioPipes}) {
    SCOPED_TRACE(LineName(line));
    Board board(LongCaptureBoard());
    board.Write();
    Launch l = LaunchOn(board, line, {"1", "600"});
    l.fileSizeLimit = kFileLimit;
    Door door(l);
    ASSERT_TRUE(door.Connect()) << door.setupError << door.Errors();
    CallerEnd& c = door.caller();
    // The line is given back: the caller's end closes.
    EXPECT_TRUE(c.WaitClosed(seconds(60)));
    int code = door.Wait(seconds(60));
    EXPECT_EQ(code, 101) << "not killed by SIGXFSZ (153), but the run time's disk write error; " << door.Errors();
    EXPECT_TRUE(door.GroupGone());

    auto dump = ScreenDump::Read(board.DumpPath());
    ASSERT_TRUE(dump);
    const int row = dump->Find("Runtime error 101");
    std::string shown;
    for (const auto& r : dump->Utf8Rows()) shown += "\n|" + r;
    ASSERT_NE(row, 0) << shown;
    // On a line of its own, though the error came in the middle of one.
    EXPECT_EQ(dump->rows[static_cast<std::size_t>(row - 1)].rfind("Runtime error 101", 0), 0u) << shown;
    EXPECT_EQ(dump->Find("Closing Comport."), 0) << "a run-time error runs no shutdown";

    // The disk that filled holds the capture's whole lines, up to the one
    // that did not fit; nothing else of the door's files was touched.
    std::string cap = board.Capture();
    ASSERT_GE(cap.size(), 2u);
    EXPECT_LE(cap.size(), kFileLimit);
    EXPECT_EQ(cap.substr(cap.size() - 2), "\r\n") << "the capture ends at a line end";
    EXPECT_GT(ref.capture.find("\r\n", cap.size()) + 2, kFileLimit) << "the next line did not fit";
    EXPECT_EQ(ref.capture.compare(0, cap.size(), cap), 0) << "the capture is the start of the whole one";
    EXPECT_EQ(board.NodeStatus(), "") << "no node status after a run-time error";
    EXPECT_EQ(board.ActivityLog(), "");
    // The caller got the list as far as it came, and no closing text.
    EXPECT_EQ(ref.data.compare(0, c.Data().size(), c.Data()), 0);
    EXPECT_LT(c.Data().size(), ref.data.size());
    EXPECT_EQ(c.Data().find("Goodbye"), std::string::npos);
  }
  (void)seed;
}

// On the virtual PC: what "given back" means at the registers. The capture
// file is a link to /dev/full, whose every write fails with ENOSPC.
TEST(DiskFull, RunTimeError101GivesBackThePortAndItsVector) {
  BoardShape shape = LongCaptureBoard();
  shape.calls = 40;
  Board board(shape);
  board.Write();
  std::string cap = board.HostPath(board.bbs.layout.logDir + "\\TAVCAP.1");
  ASSERT_EQ(symlink("/dev/full", cap.c_str()), 0);

  KitResetGlobals();
  ViewerResetGlobals();
  pc::MachineConfig mc = board.bbs.MachineConfig({"1", "40"});
  auto line = std::make_shared<pc::TestLine>();
  mc.com[0] = line;
  {
    pc::Machine m(std::move(mc));
    const pc::InterruptHandler vectorBefore = pc::GetIntVec(0x0C);
    const uint8_t maskBefore = pc::IoRead(0x21), ierBefore = pc::IoRead(0x3F9), lcrBefore = pc::IoRead(0x3FB);
    int code = -1;
    bool runError = false;
    try {
      MorvanteMain();
    } catch (const pc::ProgramEnd& end) {
      code = end.code;
      runError = end.runError;
    }
    EXPECT_EQ(code, 101);
    EXPECT_TRUE(runError);
    EXPECT_FALSE(UartIsOpen);
    EXPECT_EQ(pc::GetIntVec(0x0C), vectorBefore) << "COM1's vector given back";
    EXPECT_EQ(pc::IoRead(0x21), maskBefore) << "IRQ 4 masked again";
    EXPECT_EQ(pc::IoRead(0x3F9), ierBefore);
    EXPECT_EQ(pc::IoRead(0x3FB), lcrBefore);
    pc::VideoState v = pc::CurrentVideoState();
    std::string screen;
    for (int row = 0; row < v.rows; ++row)
      for (int col = 0; col < 80; ++col) screen += static_cast<char>(m.video().CellChar(col, row));
    EXPECT_NE(screen.find("Runtime error 101"), std::string::npos);
  }
  KitResetGlobals();
  ViewerResetGlobals();
  EXPECT_EQ(board.NodeStatus(), "");
}

// --- Where the node status and the log line cannot be written ---

// How the node status write is made to fail. Running as root (as CI does)
// ignores file permissions, so chmod cannot do it.
enum class Unwritable {
  kNone,            // the reference
  kReadOnlyMount,   // the data directory bind-mounted read-only for the door
  kNodeIsDirectory, // NODE.1 is a directory
  kDanglingLink,    // NODE.1 is a link into a directory that does not exist
  kMissingLogDir,   // LogDir names a directory that does not exist
};

const char* NameOf(Unwritable u) {
  switch (u) {
    case Unwritable::kNone: return "writable";
    case Unwritable::kReadOnlyMount: return "read-only mount of the data directory";
    case Unwritable::kNodeIsDirectory: return "NODE.1 a directory";
    case Unwritable::kDanglingLink: return "NODE.1 a dangling link";
    case Unwritable::kMissingLogDir: return "missing log directory";
  }
  return "?";
}

struct EndState {
  int code = -1;
  std::string data;
  std::optional<ScreenDump> dump;
  std::string problems;
};

// A pages board to its final prompt, every pause answered, then the caller
// hangs up: the shutdown writes NODE.1.
EndState RunToLostCarrier(Unwritable u, LineKind line) {
  EndState e;
  BoardShape shape;
  shape.calls = 20;
  shape.screenLength = 8;
  Board board(shape);
  if (u == Unwritable::kMissingLogDir) board.config.LogDir = "C:\\TAVROX\\NOLOGS";
  board.Write();
  const std::string node = board.DataDir() + "/NODE.1";
  if (u == Unwritable::kNodeIsDirectory) fs::create_directory(node);
  if (u == Unwritable::kDanglingLink) fs::create_symlink(board.bbs.root() / "GONE" / "NODE.1", node);

  Launch l = LaunchOn(board, line, {"1", "10"});
  if (u == Unwritable::kReadOnlyMount) l.readOnlyDir = board.DataDir();
  Door door(l);
  if (!door.setupError.empty()) {
    e.problems = "set-up: " + door.setupError;
    return e;
  }
  if (!door.Connect()) {
    e.problems = "no connection: " + door.Errors();
    return e;
  }
  if (!ReadAnsweringPauses(door.caller(), std::string::npos, seconds(30))) e.problems += "no final prompt; ";
  door.caller().StopSending();
  if (!door.caller().WaitClosed(seconds(30))) e.problems += "the line was not hung up; ";
  e.code = door.Wait(seconds(30));
  e.data = door.caller().Data();
  e.dump = ScreenDump::Read(board.DumpPath());
  if (!door.GroupGone()) e.problems += "a process of the door's group is left; ";

  // What is there afterwards.
  switch (u) {
    case Unwritable::kNone:
    case Unwritable::kMissingLogDir: {
      NodeStatusCheck ns = ShutdownNodeStatus(board.NodeStatus(), std::string(board.caller.UserName.View()));
      if (!ns.ok) e.problems += ns.why + "; ";
      break;
    }
    case Unwritable::kReadOnlyMount:
      if (fs::exists(node)) e.problems += "NODE.1 was written through the read-only mount; ";
      break;
    case Unwritable::kNodeIsDirectory:
      if (!fs::is_directory(node) || !fs::is_empty(node)) e.problems += "the NODE.1 directory changed; ";
      break;
    case Unwritable::kDanglingLink:
      if (!fs::is_symlink(node) || fs::exists(board.bbs.root() / "GONE")) e.problems += "the dangling link changed; ";
      break;
  }
  if (u == Unwritable::kMissingLogDir && fs::exists(board.HostPath("C:\\TAVROX\\NOLOGS")))
    e.problems += "the missing log directory was made; ";
  return e;
}

TEST(Unwritable, TheDoorGoesOnAndOnlyTheNodeStatusIsLost) {
  std::string why;
  const bool mountWorks = ReadOnlyMountWorks(why);
  if (!mountWorks) std::printf("[ faults ] no read-only bind mount here (%s); that row is skipped\n", why.c_str());
  for (LineKind line : {LineKind::kStdioSocket, LineKind::kTcp}) {
    const EndState ref = RunToLostCarrier(Unwritable::kNone, line);
    ASSERT_EQ(ref.problems, "") << LineName(line);
    ASSERT_EQ(ref.code, 0);
    ASSERT_TRUE(ref.dump);
    for (Unwritable u : {Unwritable::kReadOnlyMount, Unwritable::kNodeIsDirectory, Unwritable::kDanglingLink,
                         Unwritable::kMissingLogDir}) {
      if (u == Unwritable::kReadOnlyMount && !mountWorks) continue;
      SCOPED_TRACE(std::string(LineName(line)) + ", " + NameOf(u));
      const EndState e = RunToLostCarrier(u, line);
      EXPECT_EQ(e.problems, "");
      EXPECT_EQ(e.code, 0);
      // Nothing else changes: the caller's bytes and the final local screen
      // are those of the run that could write.
      EXPECT_EQ(e.data, ref.data);
      ASSERT_TRUE(e.dump);
      EXPECT_EQ(e.dump->rows, ref.dump->rows);
      EXPECT_EQ(e.dump->attrs, ref.dump->attrs);
    }
  }
}

// The drop file asks for the capture file in a log directory that does not
// exist: the capture cannot be opened, which is a run-time error at start-up
// (path not found), before anything reaches the caller.
TEST(Unwritable, CaptureInAMissingLogDirectoryIsRunTimeError3) {
  BoardShape shape;
  shape.capture = true;
  Board board(shape);
  board.config.LogDir = "C:\\TAVROX\\NOLOGS";
  board.Write();
  Launch l = LaunchOn(board, LineKind::kStdioSocket);
  Door door(l);
  ASSERT_TRUE(door.Connect());
  EXPECT_TRUE(door.caller().WaitClosed(seconds(30)));
  EXPECT_EQ(door.Wait(seconds(30)), 3) << door.Errors();
  EXPECT_EQ(door.caller().Data(), "");
  auto dump = ScreenDump::Read(board.DumpPath());
  ASSERT_TRUE(dump);
  EXPECT_NE(dump->Find("Runtime error 3"), 0);
  EXPECT_EQ(board.NodeStatus(), "");
}

}  // namespace
}  // namespace faults

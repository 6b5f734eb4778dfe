// The kit's line input on a ",utf8" line: what a UTF-8 caller types arrives
// as code page 437, and the echo goes back as UTF-8.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "host/idler.h"
#include "host/line_factory.h"
#include "kit/input/hotkeys.h"
#include "kit/session/startup.h"
#include "pc/clock.h"
#include "tests/fixtures/bbs.h"
#include "tests/host/line/line_support.h"
#include "tests/support/in_process.h"
#include "tests/support/run.h"

namespace linetest {
namespace {

TEST(Utf8Door, DoorInputLineGetsCodePage437AndEchoesUtf8) {
  fixtures::TempBbs bbs;
  std::filesystem::create_directories(bbs.HostPath(bbs.layout.logDir));
  NodeConfigRecord config = bbs.Config();
  support::UseUart(config);
  UserSessionRecord caller = fixtures::Caller();
  caller.TimeBase = std::string_view(support::TimeOfDayNow());  // the host's clock runs
  bbs.WriteConfig(1, config);
  bbs.WriteDropFile(1, caller);
  bbs.WriteStrings(0, 1, fixtures::StringTable({}));

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::string error;
  auto line = host::OpenLineEnd("fd:" + std::to_string(sv[1]) + ",raw,utf8", error);
  ASSERT_TRUE(line) << error;
  auto idler = std::make_shared<host::HostIdler>();
  pc::MachineConfig mc = bbs.MachineConfig({"1"});
  mc.com[0] = line;
  mc.idler = idler;
  mc.clock = std::make_shared<pc::HostClock>();
  auto machine = std::make_unique<pc::Machine>(std::move(mc));
  host::AttachLineToIdler(line, idler);
  KitResetGlobals();
  DoorInit();
  ReadFor(sv[0], 50);  // whatever the start-up sent

  SendAll(sv[0], "\xC3\xA9\xC3\xBC\xC2\xBD\xE2\x82\xAC\r");
  EXPECT_EQ(std::string(DoorInputLine(20).View()), "\x82\x81\xAB?");
  EXPECT_EQ(ReadUntil(sv[0], 5000, [](const std::string& s) { return s.find('?') != std::string::npos; }), "éü½?");

  KitResetGlobals();
  machine.reset();
  line.reset();
  close(sv[0]);
}

}  // namespace
}  // namespace linetest

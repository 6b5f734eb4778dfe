// A caller who asks for telnet options without end and reads nothing back:
// the door's answers have nowhere to go, and must not pile up in its memory.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <string>

#include "tests/support/door.h"
#include "tests/support/run.h"

namespace faults {
namespace {

using namespace support;

TEST(HostileCaller, AskingWithoutEndAndNeverReadingCannotGrowTheDoorsMemory) {
  BoardShape shape;
  shape.calls = 30;
  shape.screenLength = 8;
  Board board(shape);
  board.Write();
  Launch l = LaunchOn(board, LineKind::kFdSocket, {"1", "30"});
  l.doorBuffer = 4096;  // the caller's window: small
  // Under AddressSanitizer freed blocks wait in its quarantine and count as
  // resident; a small one keeps the figure about the door.
  if (Sanitized()) l.env["ASAN_OPTIONS"] += std::string(l.env["ASAN_OPTIONS"].empty() ? "" : ":") + "quarantine_size_mb=1";
  Door door(l);
  ASSERT_TRUE(door.Connect()) << door.setupError << door.Errors();
  CallerEnd& c = door.caller();
  ASSERT_TRUE(c.ReadUntil(kMorePrompt, seconds(30))) << door.Errors();
  ASSERT_TRUE(WaitForThread(door.pid(), "line ", seconds(30)));
  const ProcStatus before = StatusOf(door.pid());

  // IAC DO 99 (an option the door refuses, each with a WONT), never a byte
  // read. A door that reads on takes all of it and keeps every answer; one
  // that bounds its answers stops reading, and the sender finds no room.
  std::string ask;
  for (int i = 0; i < 21845; ++i) ask += "\xFF\xFD\x63";
  const std::size_t kFlood = 64 * 1024 * 1024;
  std::size_t sent = 0;
  while (sent < kFlood) {
    const std::size_t at = sent % ask.size();  // whole commands only
    const std::size_t n = c.SendSome(ask.data() + at, ask.size() - at);
    sent += n;
    if (n > 0) continue;
    pollfd p{c.WriteFd(), POLLOUT, 0};
    if (poll(&p, 1, 3000) <= 0) break;  // bounds the wait: the door takes no more
  }
  const ProcStatus after = StatusOf(door.pid());
  std::printf("[ faults ] %zu bytes of IAC DO 99 taken; VmRSS %ld kB before, %ld kB after; VmHWM %ld kB before, "
              "%ld kB after\n",
              sent, before.vmRssKb, after.vmRssKb, before.vmHwmKb, after.vmHwmKb);
  ASSERT_GT(before.vmHwmKb, 0);
  ASSERT_GT(after.vmHwmKb, 0);
  EXPECT_LT(sent, kFlood) << "the door read all of it";
  EXPECT_LT(after.vmHwmKb - before.vmHwmKb, 2 * 1024);
  EXPECT_LT(after.vmRssKb - before.vmRssKb, 2 * 1024);

  // The caller leaves: a lost carrier like any other.
  c.Drop();
  EXPECT_EQ(door.Wait(seconds(30)), 0) << door.Errors();
  EXPECT_NE(door.Errors().find("Lost carrier"), std::string::npos) << door.Errors();
}

}  // namespace
}  // namespace faults

// Where the caller's bytes come in, on the one thread the PC has: at the
// end of the access that made room, at sti when the flag was clear, and in
// the idle wait that brought them, before it returns.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pc/dos.h"
#include "pc/machine.h"
#include "tests/pc/serial/serial_support.h"

namespace serial_test {
namespace {

TEST_F(SerialMachine, BytesThatCameWithTheFlagClearComeInAtTheSti) {
  ListenOnCom1();
  pc::DisableInterrupts();
  line->Type("xy");
  EXPECT_EQ(gLog.calls, 0);
  EXPECT_EQ(m.pic().Requests(), 0x10) << "the first byte's request waits";
  pc::EnableInterrupts();
  EXPECT_EQ(std::string(gLog.bytes.begin(), gLog.bytes.end()), "xy");
  EXPECT_EQ(line->ReceivedWaiting(), 0u);
}

// The host's idle wait reads the caller's bytes onto the line; this one
// types what it is given, once per wait.
class TypingIdler : public pc::Idler {
 public:
  void Idle(uint32_t) override {
    ++waits;
    if (line && !next.empty()) line->Type(next);
    next.clear();
  }
  void Wake() override {}
  void Sleep(uint32_t ms) override { Idle(ms); }
  pc::TestLine* line = nullptr;
  std::string next;
  int waits = 0;
};

class IdleDelivery : public ::testing::Test {
 protected:
  static pc::MachineConfig Config(std::shared_ptr<pc::TestLine> line, std::shared_ptr<TypingIdler> idler) {
    pc::MachineConfig c;
    c.com[0] = std::move(line);
    c.idler = std::move(idler);
    return c;
  }
  IdleDelivery() : m(Config(line, idler)) {
    gLog.Reset();
    idler->line = line.get();
    pc::SetIntVec(0x0C, ReadingHandler);
    pc::IoWrite(0x21, pc::IoRead(0x21) & ~0x10);
    pc::IoWrite(0x3F9, pc::uart::kIerRxData);
    pc::IoWrite(0x3FC, pc::uart::kMcrDtr | pc::uart::kMcrRts | pc::uart::kMcrOut2);
  }
  std::shared_ptr<pc::TestLine> line = std::make_shared<pc::TestLine>();
  std::shared_ptr<TypingIdler> idler = std::make_shared<TypingIdler>();
  pc::Machine m;
};

TEST_F(IdleDelivery, EachIdleWaitReturnsWithItsBytesHandled) {
  for (const char* what : {"PcIdle", "Delay"}) {
    SCOPED_TRACE(what);
    gLog.Reset();
    idler->next = "burst";
    if (std::string(what) == "PcIdle")
      pc::PcIdle(10);
    else
      pc::Delay(1);
    EXPECT_EQ(std::string(gLog.bytes.begin(), gLog.bytes.end()), "burst");
    EXPECT_EQ(m.pic().InService(), 0);
  }
}

TEST_F(IdleDelivery, AnIdleWaitWithTheFlagClearLeavesThemForTheSti) {
  pc::DisableInterrupts();
  idler->next = "late";
  pc::PcIdle(10);
  EXPECT_EQ(gLog.calls, 0) << "an idle wait with the flag clear let an interrupt in";
  pc::EnableInterrupts();
  EXPECT_EQ(std::string(gLog.bytes.begin(), gLog.bytes.end()), "late");
}

}  // namespace
}  // namespace serial_test

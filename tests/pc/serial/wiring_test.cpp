// The UART, the PIC and the CPU alone, each with stubs on its lines, and the
// machine that wires them: what a device drives and what it asks of the
// other side.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/pic8259.h"
#include "pc/uart8250.h"
#include "tests/pc/serial/serial_support.h"
#include "tests/support/test_line.h"

namespace serial_test {
namespace {

using namespace pc::uart;

// A request line of the PIC: the levels driven into it and the deliveries
// asked of it.
struct StubIrq : pc::IrqLine {
  void Drive(bool high) override { levels.push_back(high); }
  void Pulse() override {
    levels.push_back(false);
    levels.push_back(true);
  }
  void Deliver() override { ++deliveries; }
  std::vector<bool> levels;
  int deliveries = 0;
};

// The bus slot of a card: where it asked to be placed.
struct StubSlot : pc::UartSlot {
  void Place(pc::Uart8250& uart) override { placed.emplace_back(uart.Base(), uart.Irq()); }
  void Remove(pc::Uart8250&) override { ++removed; }
  std::vector<std::pair<uint16_t, int>> placed;
  int removed = 0;
};

class UartAlone : public ::testing::Test {
 protected:
  UartAlone() : line(std::make_shared<pc::TestLine>()), uart(0x3F8, 4, line) {
    uart.ConnectIrq(&irq);
    line->Attach(&uart, nullptr);
  }

  std::shared_ptr<pc::TestLine> line;
  StubIrq irq;
  pc::Uart8250 uart;
};

TEST_F(UartAlone, TheLineDeliversIntoItAndItsOutputRisesOnlyThroughOut2) {
  EXPECT_EQ(line->DtrChanges(), std::vector<bool>{true}) << "built, it raises DTR on its line";
  uart.IoWrite(kIer, kIerRxData);
  line->Type("ab");
  EXPECT_TRUE(irq.levels.empty()) << "without OUT2 nothing reaches the PIC";
  EXPECT_EQ(line->ReceivedWaiting(), 2u) << "and the bytes wait on the line";

  uart.IoWrite(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_EQ(irq.levels, std::vector<bool>{true});
  EXPECT_EQ(irq.deliveries, 1);
  EXPECT_EQ(uart.IoRead(kRbr), 'a');
  // The holding register emptied: the line hands the next byte in, a new edge.
  EXPECT_EQ(irq.levels, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(irq.deliveries, 2);
  EXPECT_EQ(uart.IoRead(kRbr), 'b');
  EXPECT_EQ(irq.levels.back(), false);
  EXPECT_EQ(line->ReceivedWaiting(), 0u);
}

TEST_F(UartAlone, AHighOutputMovesWithItsConnection) {
  uart.IoWrite(kIer, kIerThrEmpty);  // THR is empty: pending at once
  uart.IoWrite(kMcr, kMcrOut2);
  ASSERT_EQ(irq.levels, std::vector<bool>{true});
  StubIrq other;
  uart.ConnectIrq(&other);
  EXPECT_EQ(irq.levels, (std::vector<bool>{true, false}));
  EXPECT_EQ(other.levels, std::vector<bool>{true});
  EXPECT_EQ(other.deliveries, 1) << "a rise on the new line is a new request";
  uart.ConnectIrq(nullptr);
  EXPECT_EQ(other.levels, (std::vector<bool>{true, false}));
  EXPECT_TRUE(uart.Peek().interruptOutput) << "the output itself stays high, wired nowhere";
}

TEST(UartCard, TheSlotPlacesItWhenPluggedAndWhenItsJumpersMoveAndItLeavesWhenItGoes) {
  StubSlot slot;
  {
    pc::Uart8250 card(0x2A0, 5, nullptr);
    card.PlugInto(slot);
    card.MapAt(0x1A0, 7);
    EXPECT_EQ(slot.removed, 0);
  }
  EXPECT_EQ(slot.placed, (std::vector<std::pair<uint16_t, int>>{{0x2A0, 5}, {0x1A0, 7}}));
  EXPECT_EQ(slot.removed, 1);
}

// The CPU side of the PIC: what it was asked, and what it answers.
struct StubCpu : pc::InterruptCpu {
  // Every vector acknowledged, whether a handler ran for it or not.
  bool Interrupt(uint8_t vector) override {
    ran.push_back(vector);
    return handled[vector];
  }
  void SetAccepting(bool on) { accepting_ = on; }
  std::array<bool, 256> handled{};
  std::vector<uint8_t> ran;
};

TEST(PicAlone, ARequestReachesTheCpuAsItsVectorAndStaysInServiceUntilTheEndOfInterrupt) {
  StubCpu cpu;
  cpu.handled[0x0C] = true;
  pc::Pic8259 pic(cpu);
  pic.IoWrite(1, 0xEF);  // IRQ 4 unmasked
  pic.Line(4).Drive(true);
  EXPECT_TRUE(cpu.ran.empty()) << "driving only latches";
  pic.Line(4).Deliver();
  EXPECT_EQ(cpu.ran, std::vector<uint8_t>{0x0C});
  EXPECT_EQ(pic.InService(), 0x10);
  EXPECT_EQ(pic.Requests(), 0);
  pic.IoWrite(0, 0x20);
  EXPECT_EQ(pic.InService(), 0);
  EXPECT_EQ(cpu.ran.size(), 1u) << "a line held high is one request";
}

TEST(PicAlone, ACpuThatWillNotTakeItNowLeavesTheRequestPending) {
  StubCpu cpu;
  cpu.handled[0x0B] = true;
  pc::Pic8259 pic(cpu);
  pic.IoWrite(1, 0x00);
  cpu.SetAccepting(false);
  pic.Line(3).Drive(true);
  pic.Line(3).Deliver();
  EXPECT_TRUE(cpu.ran.empty());
  EXPECT_EQ(pic.Requests(), 0x08);
  EXPECT_TRUE(cpu.Intr()) << "the output to the CPU is up while it waits";
  cpu.SetAccepting(true);
  pic.Service();  // what the CPU calls when it sets its flag again
  EXPECT_EQ(cpu.ran, std::vector<uint8_t>{0x0B});
  EXPECT_FALSE(cpu.Intr());
}

TEST(PicAlone, AVectorWithNoHandlerIsAcknowledgedAtOnce) {
  StubCpu cpu;
  pc::Pic8259 pic(cpu);
  pic.IoWrite(1, 0x00);
  pic.Line(6).Drive(true);
  pic.Line(6).Deliver();
  EXPECT_EQ(cpu.ran, std::vector<uint8_t>{0x0E});
  EXPECT_EQ(pic.InService(), 0) << "otherwise IRQ 6 and below would be stuck";
}

// A drop and rise at once is a new request on a line one device drives, and
// none on a line a second device holds high meanwhile, as the two edges
// would be.
TEST(PicAlone, APulseIsANewRequestOnlyWhereTheDropReachesTheLine) {
  StubCpu cpu;
  cpu.handled[0x0C] = true;
  pc::Pic8259 pic(cpu);
  auto takeIt = [&] {
    pic.IoWrite(1, 0xEF);  // unmasked: taken at once
    pic.IoWrite(0, 0x20);
    pic.IoWrite(1, 0xFF);
  };
  pic.IoWrite(1, 0xFF);  // masked: requests stay in IRR
  pic.Line(4).Drive(true);
  takeIt();
  ASSERT_EQ(cpu.ran, std::vector<uint8_t>{0x0C});
  ASSERT_EQ(pic.Requests(), 0);
  pic.Line(4).Pulse();
  EXPECT_EQ(pic.Requests(), 0x10) << "one driver: the pulse is an edge";
  takeIt();
  pic.SetIrqLine(4, true);  // a second device's output rises too
  pic.Line(4).Pulse();
  EXPECT_EQ(pic.Requests(), 0) << "the second device kept the line up: no edge";
  EXPECT_EQ(cpu.ran.size(), 2u);
}

struct StubController : pc::InterruptController {
  void Service() override { ++services; }
  int services = 0;
};

TEST(CpuAlone, SettingTheFlagAsksTheControllerOnlyWhileItsOutputIsUp) {
  pc::Interrupts cpu;
  StubController pic;
  cpu.SetController(&pic);
  cpu.Disable();
  cpu.Enable();
  EXPECT_EQ(pic.services, 0) << "nothing waits";
  cpu.SetIntr(true);
  cpu.Disable();
  cpu.Enable();
  EXPECT_EQ(pic.services, 1);
  cpu.TakeWaiting();
  EXPECT_EQ(pic.services, 2) << "the idle wait's moment asks too";
  cpu.Disable();
  cpu.TakeWaiting();
  EXPECT_EQ(pic.services, 2) << "not with the flag clear";
}

// The machine: each COM port's output on the request line of its IRQ, and a
// card of one's own on the line its jumpers name.
using MachineWiring = SerialMachine;

TEST_F(MachineWiring, EachUartsOutputReachesTheRequestLineOfItsIrq) {
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const uint16_t base = kComBase[n - 1];
    const uint8_t bit = static_cast<uint8_t>(1u << kComIrq[n - 1]);
    // Masked by the BIOS, IRQ 3 and 4 keep the request where it can be read.
    pc::IoWrite(static_cast<uint16_t>(base + kMcr), kMcrOut2);
    pc::IoWrite(static_cast<uint16_t>(base + kIer), kIerThrEmpty);
    EXPECT_EQ(m.pic().Requests(), bit);
    pc::IoWrite(static_cast<uint16_t>(base + kIer), 0);
    EXPECT_EQ(m.pic().Requests(), 0);
  }
}

TEST_F(MachineWiring, APluggedCardIsWiredByItsJumpersAndUnwiredWhenItGoes) {
  {
    pc::Uart8250 card(0x2A0, 5, nullptr);
    m.PlugIn(card);
    pc::IoWrite(0x2A0 + kMcr, kMcrOut2);
    pc::IoWrite(0x2A0 + kIer, kIerThrEmpty);
    EXPECT_EQ(m.pic().Requests(), 0x20);
    card.MapAt(0x2A0, 7);
    EXPECT_EQ(m.pic().Requests(), 0x80);
    card.MapAt(0x2A0, 9);
    EXPECT_EQ(m.pic().Requests(), 0) << "IRQ 9 is on no line of this PIC";
    card.MapAt(0x2A0, 5);
    EXPECT_EQ(m.pic().Requests(), 0x20);
  }
  EXPECT_EQ(m.pic().Requests(), 0);
  EXPECT_EQ(pc::IoRead(0x2A0 + kScr), 0xFF) << "its ports are empty again";
}

// A device that answers a read with its name and the offset it was given.
struct NamedPorts : pc::IoDevice {
  explicit NamedPorts(uint8_t n) : name(n) {}
  uint8_t IoRead(uint16_t offset) override { return static_cast<uint8_t>(name | offset); }
  void IoWrite(uint16_t offset, uint8_t value) override { writes.emplace_back(offset, value); }
  uint8_t name;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
};

// Ranges that overlap and cross the bus's 256-port pages: each port reaches
// the newest device mapped there, at its offset from that device's base,
// and unmapping the newest shows the one beneath again.
TEST(IoBusAlone, EachPortReachesTheNewestDeviceMappedThereAtItsOffset) {
  NamedPorts a(0x10), b(0x20), c(0x40);
  pc::IoBus bus;
  EXPECT_EQ(bus.Read(0x0FF), 0xFF) << "nothing mapped";
  bus.Map(0x0F8, 16, &a);  // 0F8..107, across a page edge
  bus.Map(0x0FE, 4, &b);   // 0FE..101 over it
  bus.Map(0xFFFC, 4, &c);  // the last ports of the bus
  struct Row {
    uint16_t port;
    uint8_t read;
  };
  const Row mapped[] = {{0x0F7, 0xFF}, {0x0F8, 0x10}, {0x0FD, 0x15}, {0x0FE, 0x20}, {0x101, 0x23},
                        {0x102, 0x1A}, {0x107, 0x1F}, {0x108, 0xFF}, {0xFFFC, 0x40}, {0xFFFF, 0x43}};
  for (const Row& r : mapped) EXPECT_EQ(bus.Read(r.port), r.read) << std::hex << r.port;
  bus.Write(0x100, 7);
  EXPECT_EQ(b.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{2, 7}}));
  bus.Unmap(&b);
  EXPECT_EQ(bus.Read(0x0FE), 0x16) << "the older mapping shows again";
  EXPECT_EQ(bus.Read(0x101), 0x19);
  bus.Unmap(&a);
  EXPECT_EQ(bus.Read(0x100), 0xFF);
  EXPECT_EQ(bus.Read(0xFFFE), 0x42);
}

}  // namespace
}  // namespace serial_test

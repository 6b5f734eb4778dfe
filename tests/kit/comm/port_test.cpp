/*
 * Checks which serial driver the Port calls reach for a given node configuration, and what each
 * does with text, line ends, flush and close. The tests fill NodeConfig, open the port and look at
 * the far side: the UART's registers through a PortSpy, int 14h through an observer, and the bytes
 * on the test line. Passes of a loop begin with UartReset and Rebuild, so that no open driver is
 * carried over.
 */
#include "kit/comm/port.h"

#include <gtest/gtest.h>

#include "kit/comm/uart.h"
#include "pc/pic8259.h"
#include "pc/serial_bios.h"
#include "pc/uart8250.h"
#include "tests/kit/comm/comm_support.h"
#include "tests/support/interrupt_observer.h"

namespace commtest {
namespace {

class Port : public CommTest {
 protected:
  // Watches the machine that exists now, so it is called after Rebuild; requests from before are
  // dropped.
  void WatchFossil() {
    fossilRequests.clear();
    support::ObserveInterrupt(*m, 0x14, [this](const pc::Registers& in, const pc::Registers&) {
      fossilRequests.push_back(in.ah());
    });
  }
  std::vector<uint8_t> fossilRequests;
};

// Which driver serves, by speed and driver byte: seen from what reaches the
// UART's registers and what reaches int 14h.
TEST_F(Port, SelectionRule) {
  // Speed is looked at first: 0 means local whatever the driver byte says. Otherwise 1 and 2
  // choose a driver and other values choose none.
  struct Row {
    const char* what;
    int32_t speed;
    uint8_t driver;
    enum { kNone, kFossil, kUart } serves;
  };
  const Row rows[] = {
      {"speed 0 is a local node, even with the UART", 0, 2, Row::kNone},
      {"speed 0 is a local node, even with a FOSSIL", 0, 1, Row::kNone},
      {"driver 1 is the FOSSIL", 2400, 1, Row::kFossil},
      {"driver 2 is the UART", 2400, 2, Row::kUart},
      {"driver 0 is no driver", 38400, 0, Row::kNone},
      {"driver 3 is no driver", 2400, 3, Row::kNone},
      {"driver 255 is no driver", 2400, 255, Row::kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UartReset();
    Rebuild();
    line->ClearSent();
    UartNode(row.speed);
    NodeConfig.ComDriver = row.driver;
    WatchFossil();
    // Lives for one pass only and is unmapped before the next Rebuild replaces the machine it
    // refers to.
    PortSpy uart(*m, 0x3F8, 8, &m->uart(1));
    PortOpen();
    PortSendText("hi");
    const bool carrier = PortCarrier();
    EXPECT_EQ(!uart.accesses.empty(), row.serves == Row::kUart);
    EXPECT_EQ(!fossilRequests.empty(), row.serves == Row::kFossil);
    // With no driver the text is dropped without an error.
    EXPECT_EQ(line->Sent(), row.serves == Row::kNone ? "" : "hi");
    EXPECT_EQ(carrier, row.serves != Row::kNone) << "the test line has carrier";
    PortClose();
  }
}

TEST_F(Port, ALocalNodeTouchesNoRegisterAndNoVectorAndAnswersNothing) {
  UartNode(0);  // UART driver configured, speed 0
  line->Type("waiting");
  auto vectors = Vectors();
  // Covers ports 0 to FFFEh with nothing underneath, so an access to one of them by any Port call
  // would be recorded.
  PortSpy spy(*m, 0, 0xFFFF, nullptr);
  WatchFossil();
  PortOpen();
  EXPECT_FALSE(PortCharReady());
  EXPECT_EQ(PortReadChar(), 0);
  PortSendText("text");
  PortSendLine("line");
  EXPECT_FALSE(PortCarrier());
  EXPECT_FALSE(PortRinging());
  PortFlush();
  PortHangUp();
  PortClose();
  EXPECT_TRUE(spy.accesses.empty());
  EXPECT_TRUE(fossilRequests.empty());
  EXPECT_EQ(Vectors(), vectors);
  EXPECT_FALSE(UartIsOpen);
  EXPECT_TRUE(line->Sent().empty());
}

TEST_F(Port, LineEndsDifferByDriver) {
  struct Row {
    uint8_t driver;
    std::string sent;
  };
  // The UART driver ends a line with line feed and carriage return, the FOSSIL driver the other
  // way round. An empty line sends just the line end.
  const Row rows[] = {{2, "ab\n\r\n\r"}, {1, "ab\r\n\r\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.driver));
    UartReset();
    Rebuild();
    line->ClearSent();
    UartNode();
    NodeConfig.ComDriver = row.driver;
    PortOpen();
    PortSendLine("ab");
    PortSendLine("");
    EXPECT_EQ(line->Sent(), row.sent);
    PortClose();
  }
}

TEST_F(Port, A255ByteTextGoesOutWholeAndInOrder) {
  std::string all;
  // Includes control bytes and values above 127, so a driver that filters or translates would be
  // noticed.
  for (int i = 0; i < 255; ++i) all += static_cast<char>(i + 1);  // every byte value but 0
  for (uint8_t driver : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(int(driver));
    UartReset();
    Rebuild();
    line->ClearSent();
    UartNode();
    NodeConfig.ComDriver = driver;
    PortOpen();
    Str text(all);
    // Makes sure the string type took all 255 characters before the sending is judged.
    ASSERT_EQ(text.Length(), 255u);
    PortSendText(text);
    EXPECT_EQ(line->Sent(), all);
    PortClose();
  }
}

TEST_F(Port, UartOpenTakesTheNodesPortTexts) {
  struct Row {
    const char* what;
    uint8_t irq;
    const char* base;
    const char* vector;
    uint16_t expectBase, expectIrq, expectVector;
  };
  // A dollar sign marks hexadecimal, so "$2A0" and "672" give the same base (2 * 256 + 160). IRQ 0
  // selects the standard COM1 values 3F8h, 4 and 0Ch, even though texts are present.
  const Row rows[] = {
      {"IRQ 0 ignores the texts", 0, "$2A0", "$0D", 0x3F8, 4, 0x0C},
      {"hexadecimal texts", 5, "$2A0", "$0D", 0x2A0, 5, 0x0D},
      {"decimal texts", 5, "672", "13", 0x2A0, 5, 0x0D},
      {"a text that is no number gives 0", 5, "2A0h", "x", 0, 5, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UartReset();
    Rebuild();
    line->ClearSent();
    UartNode();
    NodeConfig.ComIrq = row.irq;
    NodeConfig.ComBase = row.base;
    NodeConfig.ComVector = row.vector;
    PortOpen();
    // The driver's settings are read while the port is open, before PortClose.
    EXPECT_EQ(UartBase, row.expectBase);
    EXPECT_EQ(UartIrq, row.expectIrq);
    EXPECT_EQ(UartVector, row.expectVector);
    PortClose();
  }
}

TEST_F(Port, ReadingAndFlushingGoToTheirDrivers) {
  UartNode();
  PortOpen();
  line->Type("xyz");
  ASSERT_TRUE(PortCharReady());
  EXPECT_EQ(PortReadChar(), 'x');
  PortFlush();  // the UART's flush discards what waits
  EXPECT_FALSE(PortCharReady());
  PortClose();
  EXPECT_FALSE(UartIsOpen);

  // The UART port was closed above, so the same machine can go on with the FOSSIL driver.
  FossilNode();
  WatchFossil();
  PortOpen();
  line->Type("q");
  EXPECT_TRUE(PortCharReady());
  EXPECT_EQ(PortReadChar(), 'q');
  // Drops the requests of opening and reading, so that only flush and close are compared.
  fossilRequests.clear();
  PortFlush();
  PortClose();
  EXPECT_EQ(fossilRequests, std::vector<uint8_t>{0x08}) << "FOSSIL flush is 08h; close sends nothing";
}

TEST_F(Port, ALostCarrierOnANodeWithoutDriver) {
  // The speed is not 0, so this is a remote node, and the test line does have carrier. Without a
  // driver the answer is still no carrier.
  UartNode(38400);
  NodeConfig.ComDriver = 0;
  PortOpen();
  EXPECT_FALSE(PortCarrier());
}

}  // namespace
}  // namespace commtest

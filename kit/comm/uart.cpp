#include "kit/comm/uart.h"

#include "kit/comm/send_watch.h"

#include "pc/dos.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/pic_registers.h"
#include "pc/uart_registers.h"

// Index 1..8, as the node's port number counts.
const uint16_t ComBaseTable[9] = {0,
                                  pc::uart::kComBase[0], pc::uart::kComBase[1], pc::uart::kComBase[2],
                                  pc::uart::kComBase[3], pc::uart::kComBase[4], pc::uart::kComBase[5],
                                  pc::uart::kComBase[6], pc::uart::kComBase[7]};
const uint16_t ComIrqTable[9] = {0,
                                 pc::uart::kComIrq[0], pc::uart::kComIrq[1], pc::uart::kComIrq[2],
                                 pc::uart::kComIrq[3], pc::uart::kComIrq[4], pc::uart::kComIrq[5],
                                 pc::uart::kComIrq[6], pc::uart::kComIrq[7]};

bool UartIsOpen = false;
uint16_t UartPortNumber = 0;
uint16_t UartBase = 0;
uint16_t UartIrq = 0;
uint16_t UartVector = 0;
pc::InterruptHandler UartSavedVector = nullptr;
uint16_t UartSavedLcr = 0, UartSavedIer = 0, UartSavedPicMask = 0;
alignas(64) uint8_t UartRxBuffer[kUartRingSlots];
// Each side's index shares a cache line with that side's last sight of the
// other's: a side reads the other's line only when the ring looks full (the
// handler) or empty (the reader) by what it saw last, so in a flood the two
// threads do not pull each other's lines over for every byte.
namespace {
struct alignas(64) HandlerSide {
  std::atomic<uint16_t> head{0};
  std::atomic<uint16_t> tailSeen{0};
};
struct alignas(64) ReaderSide {
  std::atomic<uint16_t> tail{0};
  std::atomic<uint16_t> headSeen{0};
};
HandlerSide handlerSide;
ReaderSide readerSide;
}  // namespace
std::atomic<uint16_t>& UartRxHead = handlerSide.head;
std::atomic<uint16_t>& UartRxTail = readerSide.tail;
const UartRxCounter UartRxCount;
alignas(64) std::atomic<bool> UartTxPaused{false};
bool UartCtsWait = true;

namespace {

namespace uart = pc::uart;
constexpr uint8_t kMcrDtrRtsOut2 = uart::kMcrDtr | uart::kMcrRts | uart::kMcrOut2;
constexpr uint8_t kMcrDtrRts = uart::kMcrDtr | uart::kMcrRts;
constexpr uint8_t kMcrAllOff = 0x00;

namespace pic = pc::pic;

constexpr uint16_t Next(uint16_t slot) { return slot < kUartRingMax ? static_cast<uint16_t>(slot + 1) : 0; }

constexpr uint8_t kXon = 17;
constexpr uint8_t kXoff = 19;

constexpr uint32_t kUartClock = 115200;  // the divisor's base rate
constexpr int kCarrierReads = 1000;
constexpr uint32_t kHangUpMs = 1000;
// Once the door is ending, the sends of its last words (the NOTIME file,
// PreHangupText, the off-hook command) wait this long in all for a held
// line, and then go out regardless: a caller who holds the line must not
// hold the end.
constexpr uint32_t kEndingGraceMs = 10'000;

bool ending = false;
uint32_t endingSince = 0;

uint8_t Reg(uint16_t offset) { return pc::IoRead(static_cast<uint16_t>(UartBase + offset)); }
void SetReg(uint16_t offset, uint8_t v) { pc::IoWrite(static_cast<uint16_t>(UartBase + offset), v); }

// Milliseconds since midnight on the PC's clock.
uint32_t ClockMs() {
  pc::DateTime t = pc::Now();
  return ((t.hour * 60u + t.minute) * 60u + t.second) * 1000u + t.hundredths * 10u;
}

uint32_t MsSince(uint32_t start) {
  constexpr uint32_t kDayMs = 24u * 60 * 60 * 1000;
  uint32_t now = ClockMs();
  return now >= start ? now - start : now + kDayMs - start;
}

// A transmit wait: passes while ready() is false, idling each time. It lasts
// until the line lets go, carrier is gone, the host asks the door to end (the
// shutdown comes at the next key wait) or a limit of the caller's ends the
// door inside the pass; while the door is ending, at most the grace.
template <typename Ready>
void SendWait(Ready ready) {
  if (ready()) return;
  WaitMinutes minutes;
  while (!ready()) {
    if (!UartCarrier()) return;
    if (pc::TerminationRequested()) return;
    if (ending) {
      const uint32_t waited = MsSince(endingSince);
      if (waited >= kEndingGraceMs) return;
      pc::PcIdle(kEndingGraceMs - waited);
      continue;
    }
    SendWatch.pass(minutes);
    // CTS, a byte (XON) and the carrier's drop wake the idler.
    pc::PcIdle(SendWatch.deadlineMs());
  }
}

}  // namespace

void UartReset() {
  UartIsOpen = false;
  handlerSide.head = 0;
  handlerSide.tailSeen = 0;
  readerSide.tail = 0;
  readerSide.headSeen = 0;
  UartTxPaused = false;
  UartCtsWait = true;
  ending = false;
}

void PortEnding() {
  if (ending) return;
  ending = true;
  endingSince = ClockMs();
}

UartRefusal UartRefuses(uint16_t port, uint16_t irq, uint16_t vector) {
  // Ports the table has no entry for, IRQ lines of the second controller and
  // vectors beyond the table.
  if (irq == 0 && (port < 1 || port > 8)) return UartRefusal::kPort;
  if (irq > 7) return UartRefusal::kIrq;
  if (irq != 0 && vector > 0xFF) return UartRefusal::kVector;
  return UartRefusal::kNone;
}

void UartOpen(uint16_t port, int32_t speed, uint16_t base, uint16_t irq, uint16_t vector, uint8_t dataBits,
              uint8_t parity, uint8_t stopBits) {
  if (UartIsOpen) UartClose();
  // Refused: nothing is touched and the port stays closed.
  if (UartRefuses(port, irq, vector) != UartRefusal::kNone) return;

  UartPortNumber = port;
  if (irq != 0) {
    UartIrq = irq;
    UartBase = base;
    UartVector = vector;
  } else {
    UartBase = ComBaseTable[port];
    UartIrq = ComIrqTable[port];
    UartVector = static_cast<uint16_t>(UartIrq + pic::kVectorBase);
  }

  UartSavedLcr = Reg(uart::kLcr);
  uint8_t format = 0;
  if (parity == 'E')
    format += uart::kLcrEvenParity;
  else if (parity == 'O')
    format += uart::kLcrOddParity;
  if (stopBits == 2) format += uart::kLcrTwoStopBits;
  format += dataBits == 7 ? uart::kLcrSevenBits : uart::kLcrEightBits;
  SetReg(uart::kLcr, format);

  UartSavedVector = pc::GetIntVec(static_cast<uint8_t>(UartVector));
  pc::SetIntVec(static_cast<uint8_t>(UartVector), UartReceiveInterrupt);

  pc::DisableInterrupts();
  SetReg(uart::kLcr, Reg(uart::kLcr) & static_cast<uint8_t>(~uart::kLcrDlab));
  (void)Reg(uart::kLsr);
  (void)Reg(uart::kRbr);
  UartSavedPicMask = pc::IoRead(pic::kMaskPort);
  pc::IoWrite(pic::kMaskPort, static_cast<uint8_t>(UartSavedPicMask & ((1u << UartIrq) ^ 0xFFu)));
  UartSavedIer = Reg(uart::kIer);
  SetReg(uart::kIer, uart::kIerRxData);
  SetReg(uart::kMcr, Reg(uart::kMcr) | uart::kMcrOut2);
  pc::EnableInterrupts();

  uint8_t lcr = Reg(uart::kLcr) | uart::kLcrDlab;
  SetReg(uart::kLcr, lcr);
  // Speeds above 115200 bit/s get the fastest divisor, and speeds too slow
  // for 16 bits the slowest, rather than a divisor of 0.
  uint32_t divisor = speed > 0 ? kUartClock / static_cast<uint32_t>(speed) : 0xFFFF;
  if (divisor < 1) divisor = 1;
  if (divisor > 0xFFFF) divisor = 0xFFFF;
  SetReg(uart::kDll, static_cast<uint8_t>(divisor & 0xFF));
  SetReg(uart::kDlm, static_cast<uint8_t>(divisor >> 8));
  SetReg(uart::kLcr, lcr & static_cast<uint8_t>(~uart::kLcrDlab));
  UartIsOpen = true;
}

void UartClose() {
  if (!UartIsOpen) return;
  pc::DisableInterrupts();
  SetReg(uart::kIer, static_cast<uint8_t>(UartSavedIer));
  SetReg(uart::kLcr, static_cast<uint8_t>(UartSavedLcr));
  pc::IoWrite(pic::kMaskPort, static_cast<uint8_t>(UartSavedPicMask));
  pc::EnableInterrupts();
  pc::SetIntVec(static_cast<uint8_t>(UartVector), UartSavedVector);
  UartIsOpen = false;
}

uint16_t UartRxCounter::load() const {
  // The tail read twice around the head: when it did not move, the head was
  // read while that tail stood, and the two make a count that held then. On
  // the reader's thread the tail cannot move and this is one pass.
  for (;;) {
    const uint16_t tail = readerSide.tail.load(std::memory_order_acquire);
    const uint16_t head = handlerSide.head.load(std::memory_order_acquire);
    if (readerSide.tail.load(std::memory_order_acquire) == tail)
      return static_cast<uint16_t>(head >= tail ? head - tail : head + kUartRingSlots - tail);
  }
}

namespace {

// The reader's view: true when a byte waits at the tail. The head is read
// only when the one seen last says the ring is empty; the acquire makes the
// slots up to it visible.
bool ReaderHasByte(uint16_t tail) {
  if (readerSide.headSeen.load(std::memory_order_relaxed) != tail) return true;
  const uint16_t head = handlerSide.head.load(std::memory_order_acquire);
  readerSide.headSeen.store(head, std::memory_order_relaxed);
  return head != tail;
}

}  // namespace

bool UartCharReady() { return ReaderHasByte(readerSide.tail.load(std::memory_order_relaxed)); }

uint8_t UartReadChar() {
  // An empty ring gives 0 and stays as it is.
  const uint16_t tail = readerSide.tail.load(std::memory_order_relaxed);
  if (!ReaderHasByte(tail)) return 0;
  const uint8_t b = UartRxBuffer[tail];
  // Release: the slot is read before the handler can see it free.
  readerSide.tail.store(Next(tail), std::memory_order_release);
  return b;
}

void UartSendByte(uint8_t b) {
  if (!UartIsOpen) return;
  SetReg(uart::kMcr, kMcrDtrRtsOut2);
  if (UartCtsWait) SendWait([] { return (Reg(uart::kMsr) & uart::kMsrCts) != 0; });
  SendWait([] { return (Reg(uart::kLsr) & uart::kLsrThrEmpty) != 0; });
  SendWait([] { return !UartTxPaused.load(std::memory_order_acquire); });
  pc::DisableInterrupts();
  SetReg(uart::kThr, b);
  pc::EnableInterrupts();
}

bool UartCarrier() {
  if (!UartIsOpen) return false;
  for (int i = 0; i < kCarrierReads; ++i)
    if (Reg(uart::kMsr) & uart::kMsrDcd) return true;
  return false;
}

bool UartRinging() {
  if (!UartIsOpen) return false;
  return (Reg(uart::kMsr) & uart::kMsrRi) != 0;
}

void UartPurgeInput() {
  while (UartCharReady()) (void)UartReadChar();
}

void UartHangUp() {
  if (!UartIsOpen) return;
  SetReg(uart::kMcr, kMcrAllOff);
  pc::Delay(kHangUpMs);
  SetReg(uart::kMcr, kMcrDtrRts);
}

void UartReceiveInterrupt() {
  pc::EnableInterrupts();
  // The byte is always taken from the UART, so that its interrupt line drops
  // and the next byte can raise it again. Below 8192 bytes it counts; on a
  // full ring it is dropped with no effect, flow control included.
  const uint8_t b = Reg(uart::kRbr);
  // Full when the next slot is the tail: the ring keeps one slot free, so
  // 8193 slots hold 8192 bytes. The tail is read only when the one seen
  // last says full; the acquire orders the reader's take of that slot
  // before it is written again.
  const uint16_t head = handlerSide.head.load(std::memory_order_relaxed);
  const uint16_t next = Next(head);
  uint16_t tail = handlerSide.tailSeen.load(std::memory_order_relaxed);
  if (next == tail) {
    tail = readerSide.tail.load(std::memory_order_acquire);
    handlerSide.tailSeen.store(tail, std::memory_order_relaxed);
  }
  if (next != tail) {
    if (b == kXoff) {
      UartTxPaused.store(true, std::memory_order_release);
    } else if (b == kXon) {
      UartTxPaused.store(false, std::memory_order_release);
    } else {
      // Stored only when it changes: the door reads it for every byte it sends.
      if (UartTxPaused.load(std::memory_order_relaxed)) UartTxPaused.store(false, std::memory_order_release);
      UartRxBuffer[head] = b;
      // Release: the slot is written before the reader can see it.
      handlerSide.head.store(next, std::memory_order_release);
    }
  }
  pc::DisableInterrupts();
  pc::IoWrite(pic::kCommandPort, pic::kOcwEoi);
}

#include "kit/comm/uart.h"

#include "pc/dos.h"
#include "pc/io_bus.h"
#include "pc/machine.h"

const uint16_t ComBaseTable[9] = {0, 0x03F8, 0x02F8, 0x03E8, 0x02E8, 0x4220, 0x4228, 0x5220, 0x5228};
const uint16_t ComIrqTable[9] = {0, 4, 3, 4, 3, 3, 3, 3, 3};

bool UartIsOpen = false;
uint16_t UartPortNumber = 0;
uint16_t UartBase = 0;
uint16_t UartIrq = 0;
uint16_t UartVector = 0;
pc::InterruptHandler UartSavedVector = nullptr;
uint16_t UartSavedLcr = 0, UartSavedIer = 0, UartSavedPicMask = 0;
// The handler's and the reader's indexes, and the count both change, each
// on a cache line of its own: the two threads take turns for every byte.
alignas(64) uint8_t UartRxBuffer[kUartRingSlots];
alignas(64) std::atomic<uint16_t> UartRxHead{0};
alignas(64) std::atomic<uint16_t> UartRxTail{0};
alignas(64) std::atomic<uint16_t> UartRxCount{0};
alignas(64) std::atomic<bool> UartTxPaused{false};
bool UartCtsWait = true;

namespace {

// Register offsets from the base, and the bits the driver uses.
constexpr uint16_t kRegData = 0;     // RBR read, THR write; divisor low with DLAB
constexpr uint16_t kRegIer = 1;      // divisor high with DLAB
constexpr uint16_t kRegLcr = 3;
constexpr uint16_t kRegMcr = 4;
constexpr uint16_t kRegLsr = 5;
constexpr uint16_t kRegMsr = 6;
constexpr uint16_t kRegDivisorLow = 0;
constexpr uint16_t kRegDivisorHigh = 1;

constexpr uint8_t kLcrEvenParity = 0x18;  // parity on, even
constexpr uint8_t kLcrOddParity = 0x08;   // parity on, odd
constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr uint8_t kLcrSevenBits = 0x02;
constexpr uint8_t kLcrEightBits = 0x03;
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kIerReceivedData = 0x01;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrDtrRtsOut2 = 0x0B;
constexpr uint8_t kMcrDtrRts = 0x03;
constexpr uint8_t kMcrAllOff = 0x00;
constexpr uint8_t kLsrThrEmpty = 0x20;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;

constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kPicEoi = 0x20;

constexpr uint8_t kXon = 17;
constexpr uint8_t kXoff = 19;

constexpr uint32_t kUartClock = 115200;  // the divisor's base rate
constexpr int kCarrierReads = 1000;
constexpr uint32_t kHangUpMs = 1000;
// Each of UartSendByte's waits (CTS, transmitter empty, XOFF pause) gives up
// after this long on the PC's clock and sends the byte: a line whose far end
// never lets go must not hold the node for ever, and a minute is enough for
// a slow line or a caller's Ctrl-S pause.
constexpr uint32_t kUartSendWaitMs = 60'000;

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

// A transmit wait: passes while ready() is false, idling each time; gives up
// when carrier is gone, after kUartSendWaitMs, or when the host has asked the
// door to end (the shutdown comes at the next key wait, and a caller who
// does not read must not hold it off a minute per byte).
template <typename Ready>
void SendWait(Ready ready) {
  if (ready()) return;
  uint32_t start = ClockMs();
  while (!ready()) {
    if (!UartCarrier()) return;
    if (pc::TerminationRequested()) return;
    const uint32_t waited = MsSince(start);
    if (waited >= kUartSendWaitMs) return;
    // CTS, a byte (XON) and the carrier's drop wake the idler; the limit is the deadline.
    pc::PcIdle(kUartSendWaitMs - waited);
  }
}

}  // namespace

void UartReset() {
  UartIsOpen = false;
  UartRxHead = 0;
  UartRxTail = 0;
  UartRxCount = 0;
  UartTxPaused = false;
  UartCtsWait = true;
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
    UartVector = static_cast<uint16_t>(UartIrq + 8);
  }

  UartSavedLcr = Reg(kRegLcr);
  uint8_t format = 0;
  if (parity == 'E')
    format += kLcrEvenParity;
  else if (parity == 'O')
    format += kLcrOddParity;
  if (stopBits == 2) format += kLcrTwoStopBits;
  format += dataBits == 7 ? kLcrSevenBits : kLcrEightBits;
  SetReg(kRegLcr, format);

  UartSavedVector = pc::GetIntVec(static_cast<uint8_t>(UartVector));
  pc::SetIntVec(static_cast<uint8_t>(UartVector), UartReceiveInterrupt);

  pc::DisableInterrupts();
  SetReg(kRegLcr, Reg(kRegLcr) & static_cast<uint8_t>(~kLcrDlab));
  (void)Reg(kRegLsr);
  (void)Reg(kRegData);
  UartSavedPicMask = pc::IoRead(kPicMask);
  pc::IoWrite(kPicMask, static_cast<uint8_t>(UartSavedPicMask & ((1u << UartIrq) ^ 0xFFu)));
  UartSavedIer = Reg(kRegIer);
  SetReg(kRegIer, kIerReceivedData);
  SetReg(kRegMcr, Reg(kRegMcr) | kMcrOut2);
  pc::EnableInterrupts();

  uint8_t lcr = Reg(kRegLcr) | kLcrDlab;
  SetReg(kRegLcr, lcr);
  // Speeds above 115200 bit/s get the fastest divisor, and speeds too slow
  // for 16 bits the slowest, rather than a divisor of 0.
  uint32_t divisor = speed > 0 ? kUartClock / static_cast<uint32_t>(speed) : 0xFFFF;
  if (divisor < 1) divisor = 1;
  if (divisor > 0xFFFF) divisor = 0xFFFF;
  SetReg(kRegDivisorLow, static_cast<uint8_t>(divisor & 0xFF));
  SetReg(kRegDivisorHigh, static_cast<uint8_t>(divisor >> 8));
  SetReg(kRegLcr, lcr & static_cast<uint8_t>(~kLcrDlab));
  UartIsOpen = true;
}

void UartClose() {
  if (!UartIsOpen) return;
  pc::DisableInterrupts();
  SetReg(kRegIer, static_cast<uint8_t>(UartSavedIer));
  SetReg(kRegLcr, static_cast<uint8_t>(UartSavedLcr));
  pc::IoWrite(kPicMask, static_cast<uint8_t>(UartSavedPicMask));
  pc::EnableInterrupts();
  pc::SetIntVec(static_cast<uint8_t>(UartVector), UartSavedVector);
  UartIsOpen = false;
}

bool UartCharReady() { return UartRxCount.load(std::memory_order_acquire) != 0; }

uint8_t UartReadChar() {
  // An empty ring gives 0 and stays as it is, so the count cannot wrap.
  if (UartRxCount.load(std::memory_order_acquire) == 0) return 0;
  uint16_t tail = UartRxTail.load(std::memory_order_relaxed);
  uint8_t b = UartRxBuffer[tail];
  UartRxTail.store(tail < kUartRingMax ? static_cast<uint16_t>(tail + 1) : 0, std::memory_order_relaxed);
  UartRxCount.fetch_sub(1, std::memory_order_acq_rel);
  return b;
}

void UartSendByte(uint8_t b) {
  if (!UartIsOpen) return;
  SetReg(kRegMcr, kMcrDtrRtsOut2);
  if (UartCtsWait) SendWait([] { return (Reg(kRegMsr) & kMsrCts) != 0; });
  SendWait([] { return (Reg(kRegLsr) & kLsrThrEmpty) != 0; });
  SendWait([] { return !UartTxPaused.load(std::memory_order_acquire); });
  pc::DisableInterrupts();
  SetReg(kRegData, b);
  pc::EnableInterrupts();
}

bool UartCarrier() {
  if (!UartIsOpen) return false;
  for (int i = 0; i < kCarrierReads; ++i)
    if (Reg(kRegMsr) & kMsrDcd) return true;
  return false;
}

bool UartRinging() {
  if (!UartIsOpen) return false;
  return (Reg(kRegMsr) & kMsrRi) != 0;
}

void UartPurgeInput() {
  while (UartCharReady()) (void)UartReadChar();
}

void UartHangUp() {
  if (!UartIsOpen) return;
  SetReg(kRegMcr, kMcrAllOff);
  pc::Delay(kHangUpMs);
  SetReg(kRegMcr, kMcrDtrRts);
}

void UartReceiveInterrupt() {
  pc::EnableInterrupts();
  // The byte is always taken from the UART, so that its interrupt line drops
  // and the next byte can raise it again; with the ring full it is dropped.
  uint8_t b = Reg(kRegData);
  if (b == kXoff) {
    UartTxPaused.store(true, std::memory_order_release);
  } else if (b == kXon) {
    UartTxPaused.store(false, std::memory_order_release);
  } else {
    // Stored only when it changes: the door reads it for every byte it sends.
    if (UartTxPaused.load(std::memory_order_relaxed)) UartTxPaused.store(false, std::memory_order_release);
    if (UartRxCount.load(std::memory_order_acquire) < kUartRingMax) {
      uint16_t head = UartRxHead.load(std::memory_order_relaxed);
      UartRxBuffer[head] = b;
      UartRxHead.store(head < kUartRingMax ? static_cast<uint16_t>(head + 1) : 0, std::memory_order_relaxed);
      UartRxCount.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  pc::DisableInterrupts();
  pc::IoWrite(kPicCommand, kPicEoi);
}

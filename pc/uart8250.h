// An 8250/16450 UART: its registers on the I/O bus, one receive holding
// register (no FIFO), an interrupt output gated by OUT2, and a line side
// where the far end (pc/line.h) attaches.
//
// A byte written to THR is on the line at once, so THR is empty again,
// unless the line holds the transmitter busy (a slow serial line: THRE and
// TEMT clear until it takes more); a received byte enters
// RBR from the line end's queue only while RBR is empty and the receive
// interrupt is on (IER bit 0 and OUT2), so a listening driver is never
// overrun and a closed port leaves the bytes waiting on the line. Reading
// RBR brings the next waiting byte in at once, a new edge for the PIC: the
// handler takes one byte per interrupt, back to back.
#pragma once

#include <cstdint>
#include <memory>

#include "pc/io_bus.h"
#include "pc/line.h"
#include "pc/uart_registers.h"

namespace pc {

class IrqLine;
class Uart8250;

// What a UART's card is plugged into: the board maps the card's ports at its
// base and wires its interrupt output to the request line its IRQ names,
// when it is plugged in and whenever its jumpers move; Remove undoes both.
class UartSlot {
 public:
  virtual void Place(Uart8250& uart) = 0;
  virtual void Remove(Uart8250& uart) = 0;

 protected:
  ~UartSlot() = default;
};

// The program's register settings (line control, modem control, interrupt
// enable, divisor; not the data bytes) and moves, for the host's trace. One
// hook for the process; null takes it off.
void SetUartTraceHook(void (*hook)(uint16_t base, const char* what, unsigned value));

// The line end delivers into it as a LineSink once the board has attached
// it there (LineEnd::Attach); it detaches itself and leaves its slot when it
// goes.
class Uart8250 : public IoDevice, public LineSink {
 public:
  // A card jumpered at base and irq with `line` on its line side (none:
  // nothing attached, no carrier), in no slot, its output wired nowhere.
  Uart8250(uint16_t base, int irq, std::shared_ptr<LineEnd> line);
  ~Uart8250() override;
  Uart8250(const Uart8250&) = delete;
  Uart8250& operator=(const Uart8250&) = delete;

  // The accesses the driver makes for every byte take the short ways here:
  // LSR with no error to clear, MSR with no delta to clear or note.
  uint8_t IoRead(uint16_t offset) override {
    if (offset == uart::kLsr) {
      if (!(lsr_ & uart::kLsrErrors)) return lsr_;
    } else if (offset == uart::kMsr) {
      // The published lines have no delta bits: equal, MSR has none either.
      if (const int lines = PublishedModemLines(); lines >= 0 && msr_ == lines) return msr_;
    }
    return ReadRegister(offset);
  }
  // THR with no THR-empty interrupt to raise goes straight to the line; the
  // same MCR again (written before every byte) changes nothing without a
  // modem status interrupt to sample for.
  void IoWrite(uint16_t offset, uint8_t value) override {
    if (!(lcr_ & uart::kLcrDlab)) {
      if (offset == uart::kThr) {
        if (!(mcr_ & uart::kMcrLoop) && !(ier_ & uart::kIerThrEmpty)) {
          if (line_) line_->Transmit(value);
          return;
        }
      } else if (offset == uart::kMcr && (value & uart::kMcrMask) == mcr_ && !(ier_ & uart::kIerModemStatus)) {
        return;
      }
    }
    WriteRegister(offset, value);
  }

  // The interrupt output, to one request line of the PIC; null: nowhere.
  // An output that is high drops on the old line and rises on the new.
  void ConnectIrq(IrqLine* line);
  // Plugs the card into a slot, which places it at once.
  void PlugInto(UartSlot& slot);
  // Moves the jumpers to another base and IRQ; the slot places it again.
  void MapAt(uint16_t base, int irq);
  uint16_t Base() const { return base_; }
  int Irq() const { return irq_; }
  LineEnd* Line() const { return line_.get(); }

  // A byte straight into the receive holding register, as from a line with
  // no pacing: a byte still waiting there is overrun.
  void ReceiveByte(uint8_t b);

  // The registers as they stand, without read side effects.
  struct Registers {
    uint8_t rbr, ier, iir, lcr, mcr, lsr, msr, scr;
    uint16_t divisor;
    bool interruptOutput;  // the level driven to the PIC
  };
  Registers Peek() const;

 private:
  void LineReceiveReady() override;
  void LineStatusChanged() override;
  void LineTransmitterChanged() override;

  uint8_t ReadRegister(uint16_t offset);
  // RBR was read: the byte is gone, and the next one on the line comes in.
  void TakeNext();
  void WriteRegister(uint16_t offset, uint8_t value);
  // What every access that may change the output ends with: the next byte
  // from the line if there is room for it, the output, what the line is to
  // be told (after the registers stand, as the line may call back), and the
  // request delivered when it rose.
  struct LineOutput {
    int transmit = -1;
    bool dtrChanged = false, rtsChanged = false;
  };
  void Settle(const LineOutput& out);
  void Settle();
  bool Listening() const;  // a received byte would raise an interrupt that reaches the PIC
  void ReceiveInto(uint8_t b);
  void SampleModem();
  uint8_t Identify() const;
  bool Level() const;  // what the interrupt output should be now
  void UpdateInterrupt();  // the one place the output is driven
  void DriveOutputs(LineOutput& out);

  // The modem status lines as the line shows them now (MSR's upper half).
  uint8_t ModemLinesNow() const;
  // What the line published; -1 in loopback, with no line or from a line
  // that publishes none.
  int PublishedModemLines() const {
    if ((mcr_ & uart::kMcrLoop) || !line_) return -1;
    return line_->PublishedModemLines();
  }

  std::shared_ptr<LineEnd> line_;
  UartSlot* slot_ = nullptr;
  uint16_t base_;
  int irq_;
  IrqLine* irqLine_ = nullptr;
  uint8_t rbr_ = 0, scr_ = 0;
  uint8_t lsr_ = uart::kLsrThrEmpty | uart::kLsrTxEmpty;
  uint16_t divisor_ = 12;  // 9600 bit/s, as the BIOS leaves a port
  bool thrInterrupt_ = false;  // THR empty, not yet identified or refilled
  bool outputHigh_ = false;    // level on the PIC line
  bool raised_ = false;        // it rose and the PIC has not been asked to deliver
  bool lineDtr_ = false, lineRts_ = false;  // as last told to the line
  uint8_t ier_ = 0, lcr_ = 0;
  uint8_t mcr_ = uart::kMcrDtr | uart::kMcrRts;  // DTR and RTS on: the port as the BBS hands it over with a caller online
  uint8_t msr_ = 0;
};

}  // namespace pc

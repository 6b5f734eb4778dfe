// An 8250/16450 UART: its registers on the I/O bus, one receive holding
// register (no FIFO), an interrupt output gated by OUT2, and a line side
// where the far end (pc/line.h) attaches.
//
// The line is infinitely fast as the UART sees it: a byte written to THR is
// on the line at once, so THR is always empty again; a received byte enters
// RBR from the line end's queue only while RBR is empty and the receive
// interrupt is on (IER bit 0 and OUT2), so a listening driver is never
// overrun and a closed port leaves the bytes waiting on the line. The line
// end hands the bytes in on its own thread (LineEnd::SinkReady asks it to).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "pc/io_bus.h"
#include "pc/line.h"
#include "pc/spin_mutex.h"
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

  // The accesses the driver makes for every byte (LSR, MSR, the same MCR,
  // THR) take the lock-free paths here, each step to another path a tail
  // call, so they build no frame; the others take the lock.
  //
  // A read that changes nothing: LSR with no error to clear, MSR with no
  // delta to clear and none to note. What it returns is the register as it
  // stood at that moment, as the locked read would give it.
  uint8_t IoRead(uint16_t offset) override {
    if (offset == uart::kLsr) {
      if (const uint8_t lsr = lsr_; !(lsr & uart::kLsrErrors)) return lsr;
    } else if (offset == uart::kMsr) {
      const int lines = PublishedModemLines();
      if (lines < 0) return ReadMsrAsking();
      // The published lines have no delta bits: equal, MSR has none either.
      if (const uint8_t msr = msr_; msr == lines) return msr;
    }
    return IoReadLocked(offset);
  }
  // A write that changes nothing but sends: the same MCR again (the driver
  // writes it before every byte), and THR with no THR-empty interrupt to
  // raise. The same MCR samples the modem lines only for a modem status
  // interrupt: without one, the next MSR read samples them itself. Only the
  // door's thread writes the registers, so what is read here holds until the
  // byte is passed on.
  void IoWrite(uint16_t offset, uint8_t value) override {
    if (!(lcr_ & uart::kLcrDlab)) {
      if (offset == uart::kThr) {
        if (!(mcr_ & uart::kMcrLoop) && !(ier_ & uart::kIerThrEmpty)) {
          if (line_) line_->Transmit(value);
          return;
        }
      } else if (offset == uart::kMcr && (value & uart::kMcrMask) == mcr_) {
        if (!(ier_ & uart::kIerModemStatus)) return;
        return WriteSameMcrSampling(value);
      }
    }
    IoWriteLocked(offset, value);
  }

  // The interrupt output, to one request line of the PIC; null: nowhere.
  // An output that is high drops on the old line and rises on the new.
  void ConnectIrq(IrqLine* line);
  // Plugs the card into a slot, which places it at once.
  void PlugInto(UartSlot& slot);
  // Moves the jumpers to another base and IRQ; the slot places it again.
  void MapAt(uint16_t base, int irq);
  uint16_t Base() const;
  int Irq() const;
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
  std::size_t LineReceiveReady(std::size_t most) override;
  void LineStatusChanged() override;

  // Line-side actions decided under the lock, done after it is let go.
  struct LineOutput {
    int transmit = -1;
    bool dtrChanged = false, rtsChanged = false;
    bool dtr = false, rts = false;
  };
  void Finish(const LineOutput& out, IrqLine* raised, bool room);
  bool RoomLocked() const;  // listening, with the holding register empty
  IrqLine* TakeRaiseLocked();  // the line, when the output rose since last asked
  bool ListeningLocked() const;
  // A byte came into the holding register, from the burst's batch, taking
  // up to `budget` bytes from the line when the batch is used up; on the
  // delivering thread only. A port with no room gives the batch back.
  bool PullLocked(std::size_t budget);
  void GiveBackLocked();
  void SampleModemLocked();
  void ReceiveLocked(uint8_t b);
  uint8_t IdentifyLocked() const;
  bool LevelLocked() const;  // what the interrupt output should be now
  void UpdateInterruptLocked();  // the one place the interrupt line is recomputed
  void DriveOutputsLocked(LineOutput& out);

  // A register changed only under mu_ and read without it on the paths the
  // driver takes for every byte (LSR, MSR, MCR and THR with nothing to do
  // but send): those see the value as of the last change, whole.
  class Reg {
   public:
    explicit Reg(uint8_t v) : v_(v) {}
    operator uint8_t() const { return v_.load(std::memory_order_acquire); }
    Reg& operator=(uint8_t v) {
      v_.store(v, std::memory_order_release);
      return *this;
    }
    // With mu_ held, so load and store need not be one step.
    Reg& operator|=(uint8_t bits) { return *this = static_cast<uint8_t>(*this | bits); }
    Reg& operator&=(uint8_t bits) { return *this = static_cast<uint8_t>(*this & bits); }

   private:
    std::atomic<uint8_t> v_;
  };

  // The modem status lines as the line shows them now (MSR's upper half):
  // what the line published, or else asked of it.
  uint8_t ModemLinesNow() const {
    const int lines = PublishedModemLines();
    return lines >= 0 ? static_cast<uint8_t>(lines) : ModemLinesAsked();
  }
  // What the line published; -1 in loopback, with no line or from a line
  // that publishes none.
  int PublishedModemLines() const {
    if ((mcr_ & uart::kMcrLoop) || !line_) return -1;
    return line_->PublishedModemLines();
  }
  uint8_t ModemLinesAsked() const;
  // The lock-free paths' steps that ask the line, each the locked access
  // when something changed.
  uint8_t ReadMsrAsking();
  void WriteSameMcrSampling(uint8_t value);
  uint8_t IoReadLocked(uint16_t offset);
  uint8_t IoReadLocked(uint16_t offset, bool chaining);
  uint8_t ReadRbrChained();
  void IoWriteLocked(uint16_t offset, uint8_t value);

  // The lock is elided on one path: an RBR read by the thread that delivers
  // a burst into this port while it holds the CPU, i.e. from the burst's
  // own handlers. Nobody else can be in here then: the line's
  // side of the port is that thread's while it delivers (the line end holds
  // its sink lock for the burst), and every access of the program's side
  // that takes the lock holds the CPU for it (HoldCpu), taking it if its
  // thread does not, as the door's thread does at a prompt outside the
  // program's running mode.
  bool Chaining() const;
  class HoldCpu {
   public:
    explicit HoldCpu(IrqLine* line);
    ~HoldCpu();
    HoldCpu(const HoldCpu&) = delete;
    HoldCpu& operator=(const HoldCpu&) = delete;

   private:
    IrqLine* line_;
  };
  // irqLine_ for HoldCpu, which looks before the lock.
  std::atomic<IrqLine*> cpuLine_{nullptr};

  std::shared_ptr<LineEnd> line_;
  UartSlot* slot_ = nullptr;
  uint16_t base_;
  int irq_;
  IrqLine* irqLine_ = nullptr;
  // What a line thread delivering a burst writes for every byte, the lock
  // first, on cache lines of their own: the door reads line_ for every
  // carrier test, and a lock beside it would cross between the cores each
  // time.
  alignas(64) mutable SpinMutex mu_;
  uint8_t rbr_ = 0, scr_ = 0;
  Reg lsr_{uart::kLsrThrEmpty | uart::kLsrTxEmpty};
  uint16_t divisor_ = 12;  // 9600 bit/s, as the BIOS leaves a port
  bool thrInterrupt_ = false;   // THR empty, not yet identified or refilled
  bool outputHigh_ = false;     // level on the PIC line
  bool raised_ = false;         // it rose and the PIC has not been asked to deliver
  bool lineDtr_ = false, lineRts_ = false;  // as last told to the line
  // The burst LineReceiveReady delivers: bytes it may still bring in from
  // RBR reads on its thread, and those it did.
  std::size_t burstLeft_ = 0, burstTaken_ = 0;
  // Bytes taken from the line in one step for the burst and not yet in the
  // holding register: the delivering thread's alone, given back to the line
  // before the burst ends, so between bursts they wait on the line.
  static constexpr std::size_t kBatchBytes = 256;
  std::size_t batchAt_ = 0, batchEnd_ = 0;
  uint8_t batch_[kBatchBytes];
  // What the door reads for every byte and pass (carrier, CTS, the same MCR)
  // on a cache line of its own, away from the lock and LSR that a line
  // thread delivering a burst writes for every byte.
  alignas(64) Reg ier_{0};
  Reg lcr_{0};
  Reg mcr_{uart::kMcrDtr | uart::kMcrRts};  // DTR and RTS on: the port as the BBS hands it over with a caller online
  Reg msr_{0};
};

}  // namespace pc

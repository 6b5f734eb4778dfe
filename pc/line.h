// The line side of a serial port: the far end a UART (or the FOSSIL driver)
// talks to. A host endpoint (telnet, socket, stdio, tty) or a test derives
// from LineEnd (a test's is tests/support/test_line.h); the PC side is the
// UART of that COM port.
//
// Received bytes wait in the line end's queue until the device that owns the
// port takes them: the UART takes one into its holding register only while it
// is empty and its receive interrupt is on, so the kit's one holding register
// is never overrun; the FOSSIL driver takes them when asked. Like the rest of
// the PC, a line end lives on the door's thread: the far side delivers there
// (the host's idle wait, a test), and the UART's handler runs before Deliver
// returns when the CPU takes interrupts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class Idler;

// The device a line end delivers into (the UART of its COM port).
class LineSink {
 public:
  // Bytes wait in the queue: the sink takes one if it has room, and the
  // next each time it has room again.
  virtual void LineReceiveReady() = 0;
  // DCD, RI, CTS or DSR changed.
  virtual void LineStatusChanged() = 0;
  // The line began or ended holding the transmitter busy (TransmitterBusy).
  virtual void LineTransmitterChanged() {}

 protected:
  ~LineSink() = default;
};

class LineEnd {
 public:
  // The queue holds at most this many received bytes; Deliver takes no more.
  explicit LineEnd(std::size_t receiveCapacity = 4096);
  virtual ~LineEnd();
  LineEnd(const LineEnd&) = delete;
  LineEnd& operator=(const LineEnd&) = delete;

  // --- The PC's side ---

  // A byte the PC transmitted. Never blocks; a line with no room or no
  // connection drops it.
  virtual void Transmit(uint8_t b) = 0;
  // The PC's modem control outputs. Dropping DTR hangs up a connection.
  virtual void SetDtr(bool on) { dtr_ = on; }
  virtual void SetRts(bool on) { rts_ = on; }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  // The far end's modem status lines.
  virtual bool Dcd() = 0;  // carrier: a caller is connected
  virtual bool Ri() = 0;   // ring: a caller knocks
  virtual bool Cts() = 0;  // clear to send: room for more output
  virtual bool Dsr() { return true; }
  // The four lines as MSR's upper half shows them, as the line end last
  // published them, for a UART that reads them for every byte it sends; -1
  // when it publishes none, and the UART asks the four above instead.
  int PublishedModemLines() const { return modemLines_; }
  // Output not yet passed on to the host, in bytes, and a request to pass it
  // on now (the FOSSIL driver's flush waits on these).
  virtual std::size_t OutputWaiting() { return 0; }
  virtual void FlushOutput() {}
  // The line takes no more yet: what it holds is still going out at the
  // line's pace, as a UART's shift register is while THRE and TEMT are clear.
  bool TransmitterBusy() const { return transmitterBusy_; }

  // Received bytes, for the device that owns the port.
  bool TakeReceived(uint8_t& b) {
    if (head_ == queue_.size()) return false;
    b = queue_[head_++];
    return true;
  }
  bool PeekReceived(uint8_t& b) const;
  std::size_t ReceivedWaiting() const { return queue_.size() - head_; }
  std::size_t ReceiveRoom() const { return capacity_ - ReceivedWaiting(); }
  void DiscardReceived();

  // The UART of the port attaches itself; the idler is woken whenever bytes
  // arrive that nobody took.
  void Attach(LineSink* sink, Idler* idler);
  void Detach(LineSink* sink);

 protected:
  // --- The far side ---

  // Queues received bytes for the PC, as many as there is room for, and
  // offers them to the sink, whose handlers take them back to back. Gives
  // the number queued.
  std::size_t Deliver(const uint8_t* data, std::size_t n);
  // Tells the sink that a modem status line changed (and wakes the idler).
  void NotifyStatus();
  // Something a waiting door looks at changed (its output passed on, for
  // the FOSSIL driver's flush): its next idle does not sleep.
  void WakeIdler();
  // For a line end that knows each moment its lines can change: once it has
  // called this, the UART reads what it published instead of asking, so it
  // calls it again after every change of what Dcd, Ri, Cts or Dsr give.
  // Gives the lines published.
  uint8_t PublishModemLines();
  // Tells the sink when the transmitter becomes busy or free, and a waiting
  // door when it is free.
  void SetTransmitterBusy(bool busy);

 private:
  const std::size_t capacity_;
  // The waiting bytes are queue_[head_..]: taking one moves head_ only.
  std::vector<uint8_t> queue_;
  std::size_t head_ = 0;
  bool dtr_ = false, rts_ = false;
  LineSink* sink_ = nullptr;
  Idler* idler_ = nullptr;
  int modemLines_ = -1;
  bool transmitterBusy_ = false;
};

}  // namespace pc

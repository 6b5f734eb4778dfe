// The line side of a serial port: the far end a UART (or the FOSSIL driver)
// talks to. A host endpoint (telnet, socket, stdio, tty) or a test derives
// from LineEnd (a test's is tests/support/test_line.h); the PC side is the
// UART of that COM port.
//
// Received bytes wait in the line end's queue until the device that owns the
// port takes them: the UART takes one into its holding register only while it
// is empty and its receive interrupt is on, so the kit's one holding register
// is never overrun; the FOSSIL driver takes them when asked. The bytes are
// handed to the UART by the thread that delivers them (a host line thread, a
// test's typing thread), so the UART's interrupt handler runs there; when the
// UART has room again it says so with SinkReady. All members may be called
// from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "pc/spin_mutex.h"

namespace pc {

class Idler;

// The device a line end delivers into (the UART of its COM port).
class LineSink {
 public:
  // Bytes wait in the queue: take them, one after the other, for as long as
  // there is room, `most` at most; gives the number taken. Called on the
  // delivering thread, never with a line-end lock held.
  virtual std::size_t LineReceiveReady(std::size_t most) = 0;
  // DCD, RI, CTS or DSR changed.
  virtual void LineStatusChanged() = 0;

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
  // connection drops it. These calls of the PC's side may come with the
  // interrupt flag clear: they must not call Deliver or NotifyStatus (the
  // UART reads the modem lines again whenever the PC reads MSR).
  virtual void Transmit(uint8_t b) = 0;
  // The PC's modem control outputs. Dropping DTR hangs up a connection.
  virtual void SetDtr(bool on);
  virtual void SetRts(bool on);
  bool Dtr() const;
  bool Rts() const;
  // The far end's modem status lines.
  virtual bool Dcd() = 0;  // carrier: a caller is connected
  virtual bool Ri() = 0;   // ring: a caller knocks
  virtual bool Cts() = 0;  // clear to send: room for more output
  virtual bool Dsr() { return true; }
  // The four lines as MSR's upper half shows them, as the line end last
  // published them, for a UART that reads them for every byte it sends; -1
  // when it publishes none, and the UART asks the four above instead.
  int PublishedModemLines() const { return modemLines_.load(std::memory_order_acquire); }
  // Output not yet passed on to the host, in bytes, and a request to pass it
  // on now (the FOSSIL driver's flush waits on these).
  virtual std::size_t OutputWaiting() { return 0; }
  virtual void FlushOutput() {}

  // Received bytes, for the device that owns the port.
  bool TakeReceived(uint8_t& b);
  // Up to `most` of them in one step, for a device that takes a burst; gives
  // the number taken. Those it does not use after all it gives back, ahead
  // of any that came meanwhile.
  std::size_t TakeReceived(uint8_t* out, std::size_t most);
  void GiveBackReceived(const uint8_t* data, std::size_t n);
  bool PeekReceived(uint8_t& b);
  std::size_t ReceivedWaiting();
  void DiscardReceived();

  // The UART of the port attaches itself; the idler is woken whenever bytes
  // arrive. Detach returns once no delivery runs into the sink any more.
  void Attach(LineSink* sink, Idler* idler);
  void Detach(LineSink* sink);
  // The sink can take a byte now (its holding register emptied, or it began
  // listening): the line end hands in what waits, on its delivering thread.
  void SinkReady();

 protected:
  // --- The far side (a host line thread, or a test) ---

  // Queues received bytes for the PC, as many as there is room for, hands
  // them to the sink for as long as it takes them, and wakes the idler.
  // Gives the number queued.
  std::size_t Deliver(const uint8_t* data, std::size_t n);
  // Offers the waiting bytes to the sink, one after the other, until it
  // takes no more or `most` went in; runs on one thread at a time.
  // True when it handed any in; the door's idler is woken then.
  bool Pump(std::size_t most = SIZE_MAX);
  // SinkReady came. A line end with a thread of its own wakes it to Pump.
  // The default pumps a few bytes on the calling thread, unless that thread
  // runs an interrupt handler: a handler that brought in the next byte
  // itself would chain for as long as the caller keeps sending; the thread
  // that types hands them in instead.
  static constexpr std::size_t kPumpOnRequest = 64;
  virtual void OnSinkReady();
  // Tells the sink that a modem status line changed (and wakes the idler).
  void NotifyStatus();
  // All the output has been passed on: wakes a door that waits for that
  // (the FOSSIL driver's flush).
  void NotifyOutputDrained();
  // Called (on any thread, with no lock held) when the full queue gets room
  // again, so a line thread can read on.
  virtual void OnReceiveRoom() {}
  // For a line end that knows each moment its lines can change: once it has
  // called this, the UART reads what it published instead of asking, so it
  // calls it again after every change of what Dcd, Ri, Cts or Dsr give, on
  // the thread that made the change. Gives the lines published.
  uint8_t PublishModemLines();

 private:
  std::size_t TellSink(bool received, std::size_t most = 0);
  void WakeIdler();

  const std::size_t capacity_;
  // Away from the object's start: the door reads the modem lines through
  // its vtable for every carrier test while the delivering thread takes
  // this lock for every byte.
  alignas(64) mutable SpinMutex queueMu_;
  std::deque<uint8_t> queue_;
  std::atomic<std::size_t> waiting_{0};  // queue_.size(), read without the lock
  bool wasFull_ = false;
  bool dtr_ = false, rts_ = false;
  std::mutex sinkMu_;  // held while a notification runs into the sink
  std::atomic<bool> pumping_{false};
  std::atomic<bool> pumpWanted_{false};
  LineSink* sink_ = nullptr;
  Idler* idler_ = nullptr;
  std::atomic<int> modemLines_{-1};
};

}  // namespace pc

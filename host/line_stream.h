// The byte pump every line kind runs on: a line end over host file
// descriptors, served on the door's thread as a participant of its idle
// wait. The wait reads the caller's side in bursts, through the line's
// chain of codecs (line_codec.h), into the UART's input queue, where the
// handlers take them before the wait returns. The door's output collects in
// the line's buffer and leaves through the chain the other way in a few
// writes: at the idle wait, when a few kilobytes wait, or when the oldest
// byte has waited 5 ms (looked at as the door sends and on its DOS and BIOS
// calls); each such write also picks up what the caller sent meanwhile. CTS
// drops while too much output waits. A kind (stdio, an inherited descriptor,
// a listener, a serial device) chooses the chain and adds its own
// descriptors, deadlines and modem lines through the hooks below.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/idler.h"
#include "host/line_codec.h"
#include "host/line_host.h"
#include "pc/uart_registers.h"

namespace host {

struct StreamOptions {
  std::string name;  // for messages
  int readFd = -1, writeFd = -1;  // not closed by the pump
  CodecChain chain;          // between the descriptors and the door, the wire's stage first
  bool connected = true;     // false: a listening node in local use, no caller
  // A device with a modem behind it: what the door sends goes to the modem
  // whether or not it has carrier (its commands are for it), so long as the
  // device is open.
  bool sendsWithoutCarrier = false;
  // What was read off the wire before the line began (after a web request),
  // the chain's first input.
  std::string alreadyRead;
  // A caller whose side takes nothing this long while bytes wait for it is
  // hung up. The kit's key wait ends a call after five idle minutes; the
  // host cannot ask the kit, so it keeps a bound of its own, the same.
  std::chrono::milliseconds stallLimit = std::chrono::minutes(5);
  // A line that takes bytes at its own pace (a serial device, in bits per
  // second): what the host holds beyond the UART, its buffer and the
  // kernel's queue, stays within a tenth of a second of it, so the caller's
  // XOFF stops the text within a few characters, as on a UART with no host
  // behind it. 0: no pace (sockets, pipes), the buffer's limits alone.
  unsigned bitsPerSecond = 0;
};

class StreamLine : public HostLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kFlushBytes = 4096;           // written at once when this much waits
  static constexpr auto kFlushAge = std::chrono::milliseconds(5);
  static constexpr std::size_t kLookEvery = 64;              // bytes sent between two looks at that age
  static constexpr std::size_t kHighWater = 32 * 1024;       // CTS off above
  static constexpr std::size_t kHardLimit = 256 * 1024;      // bytes beyond are dropped
  // What the chain answers by itself (negotiation, pongs) while the wire has
  // not emptied: a caller who asks without end and never reads is not read
  // from beyond this, so the answers never outgrow it by more than a read's.
  static constexpr std::size_t kAnswerLimit = 64 * 1024;
  static constexpr auto kLastFlush = std::chrono::seconds(2);  // at hang-up and at the end
  // A paced line's bound: a tenth of a second at ten bits a character, and
  // never less than a few bytes.
  static constexpr std::size_t kMinHeld = 4;
  static constexpr std::size_t HeldAtMost(unsigned bitsPerSecond) {
    return std::max<std::size_t>(kMinHeld, bitsPerSecond / 100);
  }

  // A kind's line, started; its last flush runs before any destructor does,
  // so the hooks never run on a line half taken down.
  template <class Kind, class... Args>
  static std::shared_ptr<Kind> Make(Args&&... args) {
    std::unique_ptr<Kind> line(new Kind(std::forward<Args>(args)...));
    line->Start();
    return std::shared_ptr<Kind>(line.release(), [](Kind* l) {
      l->Stop();
      delete l;
    });
  }

  // Every byte the door sends: one store and one compare, unless a batch
  // begins, is full, or its age is due for a look.
  void Transmit(uint8_t b) override {
    if (!(PublishedModemLines() & pc::uart::kMsrDcd) && !(o_.sendsWithoutCarrier && connected_)) return;
    out_.push_back(static_cast<char>(b));
    if (out_.size() >= lookAt_) [[unlikely]]
      Sent();
  }
  void SetDtr(bool on) override;
  bool Dcd() override;
  bool Ri() override { return false; }
  bool Cts() override;
  std::size_t OutputWaiting() override { return out_.size() + wire_.size(); }
  void FlushOutput() override;

  void AddWaits(std::vector<pollfd>& fds) override;
  void OnReady(const pollfd* fds, std::size_t n) override;
  uint32_t DueInMs() override;
  void OnIdle() override;
  void OnLook() override;
  void AttachIdler(std::shared_ptr<HostIdler> idler) override;

  // Every line reports no carrier from the next idle wait on;
  // async-signal-safe.
  static void HangUpAllFromSignal() { PostSignal(HostSignal::kHangUp); }
  // Takes what the signals brought: true once a hang-up came.
  static bool HungUpBySignal();
  // Readable once that came.
  static int SignalFd() { return host::SignalFd(HostSignal::kHangUp); }
  // Readable once a termination request came (SIGTERM): what a wait that
  // only the host can end (the wait for a tcp caller) watches besides.
  static void TerminationFromSignal() { PostSignal(HostSignal::kTerminate); }
  static int TerminationFd() { return host::SignalFd(HostSignal::kTerminate); }

 protected:
  explicit StreamLine(StreamOptions options);
  ~StreamLine() override;

  // --- The kind's hooks, all on the door's thread ---

  // DTR changed: true when a modem takes it (and hangs up by itself).
  virtual bool DtrTakenByModem(bool /*on*/) { return false; }
  // At hang-up, once what waited went out: lets the connection go.
  virtual void DropConnection() {}
  // In every idle pass, before the caller's bytes are handed on.
  virtual void KindStep(Clock::time_point /*now*/) {}
  // The kind's descriptors for the next wait, and when it wants a pass
  // without any event (kIdleForever: never).
  virtual void KindWaits(std::vector<pollfd>& /*fds*/) {}
  virtual uint32_t KindDueInMs(Clock::time_point /*now*/) { return pc::kIdleForever; }
  // What the wait found on them.
  virtual void KindReady(const pollfd* /*fds*/, std::size_t /*n*/) {}
  // Bytes written that the device has not yet sent, as it counts them.
  virtual std::size_t KindUnsent() { return 0; }

  // Bytes for the door as if the caller sent them.
  void QueueForDoor(const char* p, std::size_t n) { incoming_.append(p, n); }
  bool Connected() const { return connected_; }
  // The descriptors now lead elsewhere: their flags are not given back.
  void KeepFdFlags() { savedReadFlags_ = savedWriteFlags_ = -1; }
  bool ReadsFromSocket() const { return readIsSocket_; }
  bool WritesToSocket() const { return writeIsSocket_; }
  // Publishes the modem lines and tells the UART when one changed.
  void StatusMaybeChanged();
  // The flags as they were.
  static int SetNonBlocking(int fd);

 private:
  void Start();
  void Stop();
  // Transmit's step for the bytes it does not take alone.
  [[gnu::noinline]] void Sent();
  // The door's bytes waiting for what the chain learns from the caller
  // (binary mode's answer, the character set's decision).
  bool Held(Clock::time_point now) const { return chain_.HoldsOutput(now); }
  // Encodes what the door sent and writes what it can; false when the
  // output is held.
  void Flush(Clock::time_point now);
  void NextLook();
  void WriteSome();
  void ReadSome();
  void DeliverIncoming();
  // The caller's bytes through the chain, and what the chain learned.
  void FromWire(const uint8_t* p, std::size_t n);
  // A pass of the chain: what it adds to the wire are its own answers.
  template <class Pass>
  void Answering(Pass pass);
  void OnEvents(const CodecEvents& events);
  // The chain's time passes: what it held goes, what it waited for is given up.
  void TickChain(Clock::time_point now, bool ending);
  void Lost();
  // The chain's last words (a close frame), written if the wire takes them.
  void CloseChain();
  void HangUpConnection();
  void AfterOutput();
  // A paced line: what was written and not yet sent, by the device's count
  // or the line's pace, whichever is more, and the transmitter busy while
  // the host holds its bound.
  std::size_t Unsent(Clock::time_point now);
  void Pace();
  uint32_t PaceDueInMs() const;

  StreamOptions o_;
  std::shared_ptr<HostIdler> idler_;
  bool connected_;
  bool hangUp_ = false;  // DTR dropped: closing, carrier gone
  bool closing_ = false;
  bool firstIdle_ = true;
  bool wantWrite_ = false;  // the descriptor was full: wait until it has room
  bool outputWasWaiting_ = false;
  bool looking_ = false;  // the idler's looks were asked for
  bool lastCts_ = false, lastDcd_ = false, lastRi_ = false;
  bool readIsSocket_ = false, writeIsSocket_ = false;
  int savedReadFlags_ = -1, savedWriteFlags_ = -1;

  std::string out_;  // the door's bytes, not yet encoded
  std::size_t lookAt_ = 1;  // the size of out_ at which Transmit calls Sent
  Clock::time_point outSince_{};  // when the batch's first byte came
  std::string wire_;  // encoded, to write
  Clock::time_point lastFlushBy_{};  // set at hang-up

  CodecChain chain_;
  std::string incoming_;  // decoded, waiting for room in the queue
  std::size_t answered_ = 0;          // bytes the chain answered since the wire was empty
  Clock::time_point blockedSince_{};  // the wire took nothing from then on; {}: it takes
  bool chainClosed_ = false;
  std::size_t ownWaits_ = 0;  // of AddWaits's descriptors, the pump's own

  std::size_t heldAtMost_ = 0;  // a paced line's bound; 0: not paced
  Clock::duration byteTime_{};
  Clock::time_point lineFreeAt_{};  // when what was written has gone, at the line's pace
  std::size_t unsent_ = 0;  // as last seen
};

}  // namespace host

// The byte pump every line kind runs on: a line end over host file
// descriptors, with a line thread of its own. It reads the caller's side,
// passes the bytes through the line's chain of codecs (line_codec.h), queues
// what comes out for the PC and wakes the door; it writes the door's output,
// through the chain the other way, which waits in a buffer until the door
// goes idle, a few kilobytes wait, or 5 ms pass, so a screen goes out in a
// few writes. CTS drops while too much output waits. A kind (stdio, an
// inherited descriptor, a listener, a serial device) chooses the chain and
// adds its own descriptors, deadlines and modem lines through the hooks below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/idler.h"
#include "host/line_codec.h"
#include "host/line_host.h"
#include "host/line_poll.h"

namespace host {

struct StreamOptions {
  std::string name;  // for messages
  int readFd = -1, writeFd = -1;  // not closed by the pump
  CodecChain chain;          // between the descriptors and the door, the wire's stage first
  bool connected = true;     // false: a listening node in local use, no caller
  // The line thread begins at the door's first idle rather than at once: for
  // a kind that has nothing to send or watch before the door first waits.
  bool threadAtFirstIdle = false;
  // What was read off the wire before the line began (after a web request),
  // the chain's first input.
  std::string alreadyRead;
  // A caller whose side takes nothing this long while bytes wait for it is
  // hung up. The kit's key wait ends a call after five idle minutes; the
  // host cannot ask the kit, so it keeps a bound of its own, the same.
  std::chrono::milliseconds stallLimit = std::chrono::minutes(5);
};

class StreamLine : public HostLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kFlushBytes = 4096;           // written at once when this much waits
  static constexpr auto kFlushAge = std::chrono::milliseconds(5);
  static constexpr std::size_t kHighWater = 32 * 1024;       // CTS off above
  static constexpr std::size_t kHardLimit = 256 * 1024;      // bytes beyond are dropped
  // What the chain answers by itself (negotiation, pongs) while the wire has
  // not emptied: a caller who asks without end and never reads is not read
  // from beyond this, so the answers never outgrow it by more than a read's.
  static constexpr std::size_t kAnswerLimit = 64 * 1024;
  static constexpr auto kLastFlush = std::chrono::seconds(2);  // at hang-up and at the end

  // A kind's line with its thread running. The thread is stopped before any
  // destructor runs, so the hooks never run on a line half taken down.
  template <class Kind, class... Args>
  static std::shared_ptr<Kind> Launch(Args&&... args) {
    std::unique_ptr<Kind> line(new Kind(std::forward<Args>(args)...));
    line->Start();
    return std::shared_ptr<Kind>(line.release(), [](Kind* l) {
      l->Stop();
      delete l;
    });
  }

  void Transmit(uint8_t b) override;
  void SetDtr(bool on) override;
  bool Dcd() override;
  bool Ri() override { return false; }
  bool Cts() override;
  std::size_t OutputWaiting() override;
  void FlushOutput() override;
  void OnIdle() override;
  void AttachIdler(std::shared_ptr<HostIdler> idler) override;

  // Every line reports no carrier from now on; async-signal-safe.
  static void HangUpAllFromSignal();
  static bool HungUpBySignal();
  // Readable once that came.
  static int SignalFd();
  // Readable once a termination request came (SIGTERM): what a wait that
  // only the host can end (the wait for a tcp caller) watches besides.
  static void TerminationFromSignal();
  static int TerminationFd();

 protected:
  explicit StreamLine(StreamOptions options);
  ~StreamLine() override;

  // --- The kind's hooks, all on the line thread but the first ---

  // DTR changed: true when a modem takes it (and hangs up by itself).
  virtual bool DtrTakenByModem(bool /*on*/) { return false; }
  // At hang-up, once what waited went out: lets the connection go.
  virtual void DropConnection() {}
  // In every pass, around handing the caller's bytes to the PC.
  virtual void BeforeDelivery(Clock::time_point /*now*/) {}
  virtual void AfterDelivery(Clock::time_point /*now*/) {}
  // The kind's descriptors and deadlines for the next wait.
  virtual void WatchAlso(PollSet& /*set*/, Clock::time_point /*now*/) {}
  // After every wait, whatever ended it.
  virtual void AfterWait() {}

  // Bytes for the door as if the caller sent them.
  void QueueForDoor(const char* p, std::size_t n) { incoming_.append(p, n); }
  bool Connected() const { return connected_.load(); }
  // The descriptors now lead elsewhere: their flags are not given back.
  void KeepFdFlags() { savedReadFlags_ = savedWriteFlags_ = -1; }
  bool ReadsFromSocket() const { return readIsSocket_; }
  bool WritesToSocket() const { return writeIsSocket_; }
  // The flags as they were.
  static int SetNonBlocking(int fd);

 private:
  void Start();
  void StartThread();
  void Stop();
  void Run();
  void Step(Clock::time_point now, bool ending);
  bool LastFlushDone(Clock::time_point now);  // true: the thread ends
  void PlanWait(Clock::time_point now, bool ending);
  void Wake();
  void WakeIfAsleep();
  void Spill(uint8_t b);
  // Transmit's step after counting the byte that came `before` others.
  [[gnu::noinline]] void CountedAt(std::size_t before, std::size_t wire, int lines);
  Clock::time_point OutSince() const { return Clock::time_point(Clock::duration(outSince_.load())); }
  bool OutputHeld() const { return outCount_.load() > 0 || spilled_.load(); }
  void OnReceiveRoom() override { Wake(); }
  void OnSinkReady() override { Wake(); }
  bool TakeOutput(bool now);  // false: nothing was taken
  void WriteSome();
  void ReadSome();
  // The caller's bytes through the chain, and what the chain learned.
  void FromWire(const uint8_t* p, std::size_t n);
  // A pass of the chain: what it adds to the wire are its own answers.
  template <class Pass>
  void Answering(Pass pass);
  void OnEvents(const CodecEvents& events);
  void OnReadable(short revents);
  void Lost();
  // The chain's last words (a close frame), written if the wire takes them.
  void CloseChain();
  void HangUpConnection();
  void StatusMaybeChanged();

  StreamOptions o_;
  int wakeFd_ = -1;
  std::thread thread_;
  bool threadDeferred_ = false;  // the door's thread's: the line thread is still to begin
  std::shared_ptr<HostIdler> idler_;

  // Read by the door for every byte it sends (carrier, CTS): kept off the
  // cache line of the counts the line thread writes for every write.
  alignas(64) std::atomic<bool> connected_;
  std::atomic<bool> hangUp_{false};     // DTR dropped: closing, carrier gone
  std::atomic<bool> stopping_{false};
  std::atomic<bool> flushNow_{false};
  std::atomic<bool> signalSeen_{false};
  // The line thread waits in poll, or is about to: a byte or a flush that
  // needs it then writes wakeFd_, and otherwise leaves it alone.
  std::atomic<bool> asleep_{false};
  std::atomic<bool> ctsDropped_{false};  // the door's bytes took CTS down

  // The door's bytes, not yet encoded: a ring the one thread that transmits
  // fills and the line thread empties, and (while the ring is full) a
  // spill behind it under outMu_. outCount_ is the ring's fill: its step
  // up tells the door whether the ring was empty, the first byte of a batch.
  static constexpr std::size_t kRingBytes = 32 * 1024;
  const std::unique_ptr<char[]> ring_{new char[kRingBytes]};  // touched as used
  alignas(64) std::size_t ringHead_ = 0;  // the transmitting thread's
  std::atomic<Clock::rep> outSince_{0};  // when the batch's first byte came
  alignas(64) std::atomic<std::size_t> outCount_{0};
  alignas(64) std::size_t ringTail_ = 0;  // the line thread's
  std::atomic<std::size_t> wireBytes_{0};  // encoded, not yet written
  std::mutex outMu_;
  std::atomic<bool> spilled_{false};
  std::atomic<std::size_t> spillBytes_{0};
  std::string spill_;

  // The line thread's own, and the door thread's while it holds passMu_
  // (the line thread holds it but in poll).
  std::mutex passMu_;
  CodecChain chain_;
  PollSet poll_;
  std::string wire_;               // encoded, to write
  std::string taken_;              // the last batch taken from the ring
  std::string incoming_;           // decoded, waiting for room in the queue
  bool wantWrite_ = false;
  std::size_t answered_ = 0;         // bytes the chain answered since the wire was empty
  Clock::time_point blockedSince_{};  // the wire took nothing from then on; {}: it takes
  bool outputWasWaiting_ = false;
  Clock::time_point lastFlushBy_{};  // set at hang-up or at the end
  bool closing_ = false;
  bool chainClosed_ = false;
  bool lastCts_ = false, lastDcd_ = false, lastRi_ = false;
  bool readIsSocket_ = false, writeIsSocket_ = false;
  int savedReadFlags_ = -1, savedWriteFlags_ = -1;
};

}  // namespace host

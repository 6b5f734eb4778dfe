// A line end over host file descriptors, with a line thread of its own: it
// reads the caller's side (through the telnet codec or raw), queues the bytes
// for the PC and wakes the door; it writes the door's output, which waits in
// a buffer until the door goes idle, a few kilobytes wait, or 5 ms pass, so a
// screen goes out in a few writes. CTS drops while too much output waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/charset.h"
#include "host/idler.h"
#include "host/telnet.h"
#include "pc/line.h"

namespace host {

// The modem lines of a serial device.
class ModemLines {
 public:
  virtual ~ModemLines() = default;
  // False when the device has none (a pseudo-terminal).
  virtual bool Get(bool& dcd, bool& ri, bool& cts) = 0;
  // False when the device cannot change it.
  virtual bool SetDtr(bool on) = 0;
};

enum class HangUpBy {
  kClosing,      // a socket: shut down and closed
  kStdio,        // standard input and output: shut down when a socket, then replaced by /dev/null
  kDtr,          // a serial device: DTR dropped, the device stays open
};

struct StreamOptions {
  std::string name;  // for messages
  int readFd = -1, writeFd = -1;
  bool ownFds = false;       // closed with the line
  bool telnet = false;
  LineCharset::Mode charset = LineCharset::Mode::kCp437;  // the caller's terminal
  bool connected = true;     // false: a listening node in local use, no caller
  HangUpBy hangUp = HangUpBy::kClosing;
  std::unique_ptr<ModemLines> modem;
  int listenFd = -1;         // owned; a caller knocking there rings
};

class StreamLine : public pc::LineEnd, public IdleParticipant {
 public:
  static constexpr std::size_t kFlushBytes = 4096;           // written at once when this much waits
  static constexpr auto kFlushAge = std::chrono::milliseconds(5);
  static constexpr std::size_t kHighWater = 32 * 1024;       // CTS off above
  static constexpr std::size_t kHardLimit = 256 * 1024;      // bytes beyond are dropped
  static constexpr auto kLastFlush = std::chrono::seconds(2);  // at hang-up and at the end
  // The door's first output waits this long at most for the caller's answer
  // to binary mode, so its CRs are encoded the way the caller reads them.
  static constexpr auto kNegotiationWait = std::chrono::seconds(1);
  static constexpr auto kModemPoll = std::chrono::milliseconds(20);
  static constexpr auto kKnockHold = std::chrono::seconds(30);
  static constexpr auto kRingOn = std::chrono::seconds(2);
  static constexpr auto kRingCycle = std::chrono::seconds(6);
  // The modem's result code for a ring.
  static constexpr char kRingText[] = "\r\nRING\r\n";
  static constexpr std::size_t kRingTextLength = sizeof kRingText - 1;
  static constexpr const char* kLocalUseText =
      "\r\nThis node is in local use. Please call again later.\r\n";

  explicit StreamLine(StreamOptions options);
  ~StreamLine() override;

  void Transmit(uint8_t b) override;
  void SetDtr(bool on) override;
  bool Dcd() override;
  bool Ri() override;
  bool Cts() override;
  std::size_t OutputWaiting() override;
  void FlushOutput() override;
  void OnIdle() override;

  // The idler whose participant the line is, until it is destroyed.
  void AttachIdler(std::shared_ptr<HostIdler> idler);

  // Every line reports no carrier from now on; async-signal-safe.
  static void HangUpAllFromSignal();
  static bool HungUpBySignal();

 private:
  void Run();
  void Wake();
  void OnReceiveRoom() override { Wake(); }
  void OnSinkReady() override { Wake(); }
  bool TakeOutput(bool now);  // false: nothing was taken
  void WriteSome();
  void ReadSome();
  void Lost();
  void CloseConnection();
  void AcceptKnock();
  void EndKnock(bool tell);
  void PollModem();
  bool RingLevel(std::chrono::steady_clock::time_point now) const;
  void StatusMaybeChanged();
  // The character set (line_charset.cpp): its probe and decision, and the
  // caller's bytes through it.
  void StepCharset(std::chrono::steady_clock::time_point now);
  int CharsetTimeout(std::chrono::steady_clock::time_point now) const;
  void ForDoor(const uint8_t* p, std::size_t n);

  StreamOptions o_;
  int wakeFd_ = -1;
  std::thread thread_;
  std::shared_ptr<HostIdler> idler_;

  // Read by the door for every byte it sends (carrier, CTS): kept off the
  // cache line of the counts the line thread writes for every write.
  alignas(64) std::atomic<bool> connected_;
  std::atomic<bool> hangUp_{false};     // DTR dropped: closing, carrier gone
  std::atomic<bool> stopping_{false};
  std::atomic<bool> flushNow_{false};
  std::atomic<bool> signalSeen_{false};
  std::atomic<bool> modemDcd_{false}, modemRi_{false}, modemCts_{false};
  bool hasModem_ = false;
  std::atomic<bool> ringing_{false};
  // Output not yet written: the door's bytes, and the encoded ones.
  alignas(64) std::atomic<std::size_t> outBytes_{0};
  alignas(64) std::atomic<std::size_t> wireBytes_{0};

  alignas(64) std::mutex outMu_;
  std::string out_;  // the door's bytes, not yet encoded
  std::chrono::steady_clock::time_point outSince_;
  bool kicked_ = false;

  // The line thread's own.
  TelnetCodec codec_;
  LineCharset charset_;
  std::vector<uint8_t> decoded_;   // a read, past the telnet layer
  std::string wire_;               // encoded, to write
  std::string taken_;              // the last batch taken from out_
  std::vector<uint8_t> incoming_;  // decoded, waiting for room in the queue
  bool wantWrite_ = false;
  bool outputWasWaiting_ = false;
  std::chrono::steady_clock::time_point negotiatedBy_;
  int knockFd_ = -1;
  std::chrono::steady_clock::time_point knockSince_;
  bool lastCts_ = false, lastDcd_ = false, lastRi_ = false;
  bool ringSaid_ = false;  // RING went out for the ring now on
  int savedReadFlags_ = -1, savedWriteFlags_ = -1;
};

}  // namespace host

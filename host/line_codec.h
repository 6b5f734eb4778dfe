// The stages between a line's wire and the UART model. A line end's pump
// reads and writes its descriptors and hands the bytes to a chain of codecs:
// wire <-> c1 <-> c2 <-> door. Each stage is a plain object that one thread
// uses at a time (the pump's pass); none locks.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace host {

// What the caller's client said about its character set, if anything.
enum class CharsetSaid { kNothing, kUtf8, kCp437 };

// What the stages learned from the wire besides the door's bytes. A chain
// hands one record inward through its stages, so a stage sees what the
// stages nearer the wire learned in the same pass.
struct CodecEvents {
  bool hangUp = false;         // the peer closed its side in the protocol (a close frame, a broken frame)
  std::string terminalType;    // said in this pass; empty: nothing new
  CharsetSaid charset = CharsetSaid::kNothing;  // what the client has said of its character set
  bool clientDone = false;     // the client answered every question put to it
};

class LineCodec {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~LineCodec() = default;
  // Bytes this stage sends toward the wire when the caller's line starts.
  virtual void Start(Clock::time_point now, std::string& toWire) { (void)now, (void)toWire; }
  // Bytes from the wire side. Appends to toDoor what goes on toward the
  // door, to toWire what the stage answers by itself (negotiation, a pong).
  virtual void FromWire(const unsigned char* p, std::size_t n, std::string& toDoor, std::string& toWire,
                        CodecEvents& events) = 0;
  // Bytes from the door side; appends what goes toward the wire.
  virtual void FromDoor(const unsigned char* p, std::size_t n, std::string& toWire) = 0;
  // Time passed, with or without bytes: a stage that waits for the peer
  // moves on. `ending`: the door hangs up, so nothing is waited for now.
  virtual void Tick(Clock::time_point now, bool ending, std::string& toDoor, std::string& toWire,
                    CodecEvents& events) {
    (void)now, (void)ending, (void)toDoor, (void)toWire, (void)events;
  }
  // True while the door's bytes must wait for something the stage learns
  // from the peer (what to encode them as).
  virtual bool HoldsOutput(Clock::time_point now) const { return (void)now, false; }
  // When Tick wants to run with nothing read; max() when it does not.
  virtual Clock::time_point WakeAt(Clock::time_point now) const { return (void)now, Clock::time_point::max(); }
  // The door hangs up: last bytes toward the wire (a close frame).
  virtual void Close(std::string& toWire) { (void)toWire; }
  // The connection is gone, by either side or with the line at the end:
  // what was half read is dropped.
  virtual void Gone() {}
};

// Bytes as they are: the stage of a raw line.
class RawCodec final : public LineCodec {
 public:
  void FromWire(const unsigned char* p, std::size_t n, std::string& toDoor, std::string&, CodecEvents&) override {
    toDoor.append(reinterpret_cast<const char*>(p), n);
  }
  void FromDoor(const unsigned char* p, std::size_t n, std::string& toWire) override {
    toWire.append(reinterpret_cast<const char*>(p), n);
  }
};

// Stages in order from the wire's to the door's, itself a stage. FromWire
// runs them wire first, FromDoor door first; what a stage answers toward
// the wire goes out through the stages between it and the wire, and what it
// releases toward the door (Tick) through those between it and the door.
class CodecChain final : public LineCodec {
 public:
  CodecChain() = default;
  CodecChain(CodecChain&&) = default;
  CodecChain& operator=(CodecChain&&) = default;

  // The next stage toward the door.
  CodecChain& Add(std::unique_ptr<LineCodec> codec) {
    codecs_.push_back(std::move(codec));
    return *this;
  }
  template <class Codec, class... Args>
  Codec& Emplace(Args&&... args) {
    auto codec = std::make_unique<Codec>(std::forward<Args>(args)...);
    Codec& c = *codec;
    Add(std::move(codec));
    return c;
  }
  std::size_t Size() const { return codecs_.size(); }

  void Start(Clock::time_point now, std::string& toWire) override;
  void FromWire(const unsigned char* p, std::size_t n, std::string& toDoor, std::string& toWire,
                CodecEvents& events) override;
  void FromDoor(const unsigned char* p, std::size_t n, std::string& toWire) override;
  void Tick(Clock::time_point now, bool ending, std::string& toDoor, std::string& toWire,
            CodecEvents& events) override;
  bool HoldsOutput(Clock::time_point now) const override;
  Clock::time_point WakeAt(Clock::time_point now) const override;
  void Close(std::string& toWire) override;
  void Gone() override;

 private:
  // Bytes a stage sent toward the wire, through the stages before it.
  void Outward(std::size_t from, const char* p, std::size_t n, std::string& toWire);
  // Bytes a stage released toward the door, through the stages after it.
  void Inward(std::size_t from, const char* p, std::size_t n, std::string& toDoor, std::string& toWire,
              CodecEvents& events);

  std::vector<std::unique_ptr<LineCodec>> codecs_;
  // Scratch, kept so a pass does not allocate: bytes between two stages, and
  // one stage's answer.
  std::string in_[2], out_[2], answer_, released_;
};

}  // namespace host

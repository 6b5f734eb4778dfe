// The caller's character set at the line end. The door always speaks code
// page 437; for a caller whose terminal speaks UTF-8 the line translates both
// ways, so that the capture file, the log and the door's input stay code page
// 437 byte for byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/line_codec.h"

namespace host {

// The door's bytes as a UTF-8 terminal must get them: every byte a code page
// 437 terminal shows as a glyph goes as that glyph's character; ESC
// sequences, CR, LF, BS, BEL, TAB and FF go unchanged. A sequence may begin
// in one write and end in the next.
class Utf8Encoder {
 public:
  void Encode(const uint8_t* p, std::size_t n, std::string& out);

 private:
  enum class State { kText, kEsc, kEscIntermediate, kCsi };
  State state_ = State::kText;
};

// A UTF-8 caller's bytes as the door must get them: each character as its
// code page 437 byte, or '?' where it has none. A character split across
// reads is joined; a malformed one (overlong, a surrogate, past U+10FFFF, cut
// short, a stray continuation byte) is one '?'. ASCII and control bytes pass.
// Characters whose glyph is a control byte's (the smiley, the arrows) are
// '?' too: typing one must not act as a control key.
class Utf8Decoder {
 public:
  void Decode(const uint8_t* p, std::size_t n, std::vector<uint8_t>& out);
  // The caller is gone: a character not yet complete is dropped.
  void Drop() { need_ = 0; }
  bool Partial() const { return need_ != 0; }

 private:
  void Finish(std::vector<uint8_t>& out);

  int need_ = 0;       // continuation bytes still to come
  int length_ = 0;     // of the whole form, lead byte included
  uint32_t value_ = 0;
};

// The translation a line applies, and for ",auto" how it finds out which
// one: what the client says, else a cursor-position probe.
class LineCharset {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Mode { kCp437, kUtf8, kAuto };
  // The probe's answers come within this, or the terminal speaks code page 437.
  static constexpr auto kProbeWait = std::chrono::milliseconds(500);
  // Answers later than that are still taken off the caller's input this long.
  static constexpr auto kLateAnswers = std::chrono::seconds(5);
  // ESC[6n, one character of two bytes in UTF-8 (e acute), ESC[6n.
  static constexpr const char* kProbe = "\x1B[6n\xC3\xA9\x1B[6n";
  // The caller's bytes held until the decision at most; the rest is dropped.
  static constexpr std::size_t kMaxHeld = 64 * 1024;

  explicit LineCharset(Mode mode);

  // What the client has said so far.
  struct ClientWord {
    CharsetSaid said = CharsetSaid::kNothing;
    bool final = true;             // it will say nothing more (or cannot: no telnet)
    Clock::time_point by{};        // when to stop waiting for it
  };

  // The line thread, on every pass: what the line must send the caller now
  // (the probe, its erasure) goes to toCaller; the caller's bytes held until
  // the decision, once it is made, to toDoor.
  void Step(Clock::time_point now, const ClientWord& word, std::string& toCaller, std::vector<uint8_t>& toDoor);
  // True while the door's output must wait for the decision.
  bool Holding() const { return state_ != State::kDecided; }
  // When Step wants to run again without input; max() when it does not.
  Clock::time_point WakeAt() const;
  bool Utf8() const { return utf8_; }

  // The door's bytes, translated for the caller.
  void Out(const uint8_t* p, std::size_t n, std::string& out);
  void Out(std::string& bytes);
  // The caller's bytes (after the telnet layer), for the door. Held while the
  // decision is open; the probe's answers are taken out.
  void In(const uint8_t* p, std::size_t n, std::vector<uint8_t>& out);
  // The caller is gone.
  void HangUp();
  // No time left to find out (the door hangs up): code page 437 from now on,
  // so that what the door wrote still goes out.
  void GiveUp(std::vector<uint8_t>& toDoor) {
    if (state_ != State::kDecided) Decide(false, toDoor);
  }

 private:
  enum class State { kWaitingForClient, kProbing, kDecided };
  void Decide(bool utf8, std::vector<uint8_t>& toDoor);
  std::string Erasure(bool utf8) const;
  // The caller's bytes for the door, in the decided character set.
  void Pass(const uint8_t* p, std::size_t n, std::vector<uint8_t>& out);
  // Takes the probe's cursor-position reports out of the caller's bytes;
  // the rest goes to plain.
  void Scan(const uint8_t* p, std::size_t n, std::vector<uint8_t>& plain);
  void TakeReport();

  State state_;
  bool utf8_ = false;
  Utf8Encoder encoder_;
  Utf8Decoder decoder_;

  Clock::time_point probeUntil_{}, lateUntil_{};
  std::vector<uint8_t> held_;   // the caller's bytes, not yet for the door
  std::string report_;          // a cursor-position report being read
  bool probed_ = false;
  int answers_ = 0;             // reports taken
  int rows_[2] = {0, 0}, columns_[2] = {0, 0};
};

// The translation as a stage of a line's chain, next to the door. With
// ",auto" it takes what the stages nearer the wire learned of the client
// (CodecEvents), for clientWait after the start; zero: no stage will say,
// so the probe goes at once.
class CharsetCodec final : public LineCodec {
 public:
  explicit CharsetCodec(LineCharset::Mode mode, Clock::duration clientWait = {})
      : charset_(mode), clientWait_(clientWait) {}

  void Start(Clock::time_point now, std::string& toWire) override;
  void FromWire(const unsigned char* p, std::size_t n, std::string& toDoor, std::string& toWire,
                CodecEvents& events) override;
  void FromDoor(const unsigned char* p, std::size_t n, std::string& toWire) override {
    charset_.Out(p, n, toWire);
  }
  void Tick(Clock::time_point now, bool ending, std::string& toDoor, std::string& toWire,
            CodecEvents& events) override;
  bool HoldsOutput(Clock::time_point) const override { return charset_.Holding(); }
  Clock::time_point WakeAt(Clock::time_point now) const override;
  void Gone() override { charset_.HangUp(); }
  const LineCharset& charset() const { return charset_; }

 private:
  void Release(std::string& toDoor);

  LineCharset charset_;
  Clock::duration clientWait_;
  LineCharset::ClientWord word_;
  std::vector<uint8_t> released_;
};

// What a telnet terminal type or a locale value says of the character set.
CharsetSaid CharsetOfTerminalType(const std::string& name);
CharsetSaid CharsetOfLocale(const std::string& value);
CharsetSaid CharsetOfName(const std::string& name);

}  // namespace host

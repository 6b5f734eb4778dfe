// The telnet side of a caller's connection, through libtelnet: the door is
// the server. It offers binary both ways, echoes, suppresses go-ahead;
// negotiation and subnegotiation never reach the door as caller bytes, and a
// caller's CR NUL or CR LF is one CR. The codec keeps its state from one
// read to the next, so a sequence split anywhere decodes the same.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/line_codec.h"

struct telnet_t;
union telnet_event_t;

namespace host {

// What decoding carries from one read to the next besides libtelnet's own
// parser: the CR rule, and a guard that keeps subnegotiations short before
// libtelnet sees them (its buffer, once full, lets the rest through as data).
struct TelnetState {
  enum class Guard { kData, kIac, kOption, kSbOption, kSb, kSbIac };
  Guard guard = Guard::kData;
  bool sbDropped = false;     // the whole subnegotiation is being dropped
  std::size_t sbLength = 0;   // bytes of the current one passed on
  bool afterCr = false;       // a NUL or LF now belongs to the CR before it
  uint8_t negotiation = 0;    // the WILL, WONT, DO or DONT whose option comes next
  bool binaryOut = false;     // the caller agreed to binary from the door
  bool binaryAnswered = false;  // ... or refused it: the door's output can be encoded
  bool echoAnswered = false;    // the caller's client answered the echo offer: its
                                // terminal no longer echoes or waits for a line
  // What the client said of its character set, when asked; and which of the
  // questions (terminal type, environment, character set) are still open.
  CharsetSaid charsetSaid = CharsetSaid::kNothing;
  bool ttypeOpen = false, environOpen = false, charsetOpen = false;
  bool ClientDone() const { return echoAnswered && !ttypeOpen && !environOpen && !charsetOpen; }
};

class TelnetCodec final : public LineCodec {
 public:
  // Subnegotiation bytes passed to libtelnet at most; the rest is dropped.
  static constexpr std::size_t kMaxSubnegotiation = 256;
  // The door's first output waits this long at most for the caller's answer
  // to binary mode, so its CRs are encoded the way the caller reads them.
  static constexpr auto kAnswerWait = std::chrono::seconds(1);

  // askCharset: also ask the client's terminal type, its locale and its
  // character set, for a line that adapts to the caller's terminal.
  explicit TelnetCodec(bool askCharset = false);
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // The server's first offers.
  void Start(Clock::time_point now, std::string& toPeer) override;
  // Bytes from the caller: the data for the door is appended to data, and
  // answers to negotiation to toPeer; what the client said of its terminal
  // goes to the events.
  void FromWire(const uint8_t* p, std::size_t n, std::string& data, std::string& toPeer,
                CodecEvents& events) override;
  // The door's bytes for the caller: IAC doubled, and a CR that the caller
  // has not agreed to take as binary sent as CR NUL.
  void FromDoor(const uint8_t* p, std::size_t n, std::string& toPeer) override;
  // Until the caller answers binary mode, or kAnswerWait passes.
  bool HoldsOutput(Clock::time_point now) const override;
  Clock::time_point WakeAt(Clock::time_point now) const override;
  const TelnetState& state() const { return state_; }

 private:
  static void OnEvent(telnet_t* t, telnet_event_t* ev, void* self);
  // An answer to the door's own questions, refusals included (libtelnet
  // reports no event for a refused request).
  void NoteAnswer(uint8_t command, uint8_t option);
  void OnEnviron(const telnet_event_t& ev);
  void OnCharset(const char* p, std::size_t n);
  void Said(CharsetSaid said);
  void Feed(const uint8_t* p, std::size_t n);
  void Pass(uint8_t b) { guarded_.push_back(static_cast<char>(b)); }
  void DataIn(const uint8_t* p, std::size_t n);  // the caller's data, CR NUL and CR LF as CR

  telnet_t* telnet_;
  bool askCharset_;
  TelnetState state_;
  std::string guarded_;
  std::string* data_ = nullptr;
  std::string* toPeer_ = nullptr;
  std::string terminalType_;  // said since the last FromWire returned
  Clock::time_point answerBy_{};
};

}  // namespace host

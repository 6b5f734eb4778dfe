// The server's side of a WebSocket (RFC 6455), as a stage of the line's
// chain, after the HTTP upgrade. The caller's frames must be masked; their
// data, binary or text, goes on to the door as bytes, and the door's bytes go
// out as binary frames. Pings are answered, pongs dropped, a close is
// answered and ends the line; a frame that breaks the protocol or a limit
// is answered with a close frame giving why, and ends it too. Frame and
// message sizes are checked at the frame's header, before its payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/line_codec.h"

namespace host {

namespace ws {
enum Opcode : uint8_t { kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA };
enum CloseCode : uint16_t {
  kNormal = 1000,
  kGoingAway = 1001,
  kProtocolError = 1002,
  kTooBig = 1009,
};
// A frame's bytes: masked with `mask` (4 bytes) as a client sends them, or
// plain (mask null) as a server does.
void AppendFrame(std::string& out, uint8_t opcode, const void* payload, std::size_t n, const uint8_t* mask = nullptr,
                 bool fin = true);
// A close frame's payload: the code, big-endian.
std::string ClosePayload(uint16_t code);
// A code a peer may send in a close frame.
bool CloseCodeAllowed(uint16_t code);
}  // namespace ws

class WebSocketCodec : public LineCodec {
 public:
  struct Limits {
    std::size_t frame = 64 * 1024;     // one frame's payload
    std::size_t message = 256 * 1024;  // a message's, all its fragments
  };

  WebSocketCodec() : WebSocketCodec(Limits{}) {}
  explicit WebSocketCodec(Limits limits) : limits_(limits) {}

  void FromWire(const unsigned char* p, std::size_t n, std::string& toDoor, std::string& toWire,
                CodecEvents& events) override;
  void FromDoor(const unsigned char* p, std::size_t n, std::string& toWire) override;
  // The door hangs up: a normal close, unless one was sent already.
  void Close(std::string& toWire) override;
  // The connection is gone: the host log says how the WebSocket ended.
  void Gone() override;

  // Once the WebSocket has ended, in either direction.
  bool Closed() const { return closed_; }
  // The code of the close this side sent; 0 while none was.
  uint16_t SentCode() const { return sentCode_; }
  // Why it ended, for the host log; empty while open.
  const std::string& Ending() const { return ending_; }

 private:
  void HeaderByte(uint8_t b, std::string& toWire, CodecEvents& events);
  bool HeaderStart(std::string& toWire, CodecEvents& events);  // the first two bytes
  void HeaderDone(std::string& toWire, CodecEvents& events);
  void FrameDone(std::string& toWire, CodecEvents& events);
  void ControlFrame(std::string& toWire, CodecEvents& events);
  void Fail(uint16_t code, const char* why, std::string& toWire, CodecEvents& events);
  void SendClose(uint16_t code, bool withCode, std::string& toWire);

  Limits limits_;
  bool closed_ = false;
  uint16_t sentCode_ = 0;
  std::string ending_;
  bool told_ = false;

  // The frame being read.
  uint8_t header_[14] = {};
  std::size_t headerHave_ = 0, headerNeed_ = 2;
  bool inPayload_ = false;
  uint8_t opcode_ = 0;
  bool fin_ = false;
  uint8_t mask_[4] = {};
  uint64_t left_ = 0;       // payload bytes still to come
  std::size_t maskAt_ = 0;  // payload bytes unmasked so far
  std::string control_;     // a control frame's payload
  // The data message the frames belong to.
  bool inMessage_ = false;
  uint64_t messageSize_ = 0;
};

}  // namespace host

#include "host/websocket_codec.h"

#include <algorithm>
#include <cstring>

#include "host/host_log.h"

namespace host {

namespace ws {

void AppendFrame(std::string& out, uint8_t opcode, const void* payload, std::size_t n, const uint8_t* mask,
                 bool fin) {
  out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F)));
  const uint8_t maskBit = mask ? 0x80 : 0x00;
  if (n < 126) {
    out.push_back(static_cast<char>(maskBit | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(maskBit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(maskBit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((uint64_t{n} >> shift) & 0xFF));
  }
  const auto* p = static_cast<const uint8_t*>(payload);
  if (!mask) {
    out.append(reinterpret_cast<const char*>(p), n);
    return;
  }
  out.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(p[i] ^ mask[i % 4]));
}

std::string ClosePayload(uint16_t code) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

bool CloseCodeAllowed(uint16_t code) {
  // 1004-1006 and 1015 must never be sent; the rest below 3000 are unassigned.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace ws

namespace {

bool IsControl(uint8_t opcode) { return (opcode & 0x08) != 0; }

bool Known(uint8_t opcode) {
  switch (opcode) {
    case ws::kContinuation:
    case ws::kText:
    case ws::kBinary:
    case ws::kClose:
    case ws::kPing:
    case ws::kPong:
      return true;
    default:
      return false;
  }
}

}  // namespace

void WebSocketCodec::FromWire(const unsigned char* p, std::size_t n, std::string& toDoor, std::string& toWire,
                              CodecEvents& events) {
  std::size_t i = 0;
  while (i < n && !closed_) {
    if (!inPayload_) {
      HeaderByte(p[i++], toWire, events);
      continue;
    }
    // A run of payload at once: the door's data is unmasked into toDoor.
    const std::size_t run = static_cast<std::size_t>(std::min<uint64_t>(left_, n - i));
    if (IsControl(opcode_)) {
      for (std::size_t k = 0; k < run; ++k) control_.push_back(static_cast<char>(p[i + k] ^ mask_[(maskAt_ + k) % 4]));
    } else {
      const std::size_t at = toDoor.size();
      toDoor.resize(at + run);
      for (std::size_t k = 0; k < run; ++k) toDoor[at + k] = static_cast<char>(p[i + k] ^ mask_[(maskAt_ + k) % 4]);
    }
    i += run;
    maskAt_ += run;
    left_ -= run;
    if (left_ == 0) FrameDone(toWire, events);
  }
}

void WebSocketCodec::HeaderByte(uint8_t b, std::string& toWire, CodecEvents& events) {
  header_[headerHave_++] = b;
  if (headerHave_ == 2 && !HeaderStart(toWire, events)) return;
  if (headerHave_ == headerNeed_) HeaderDone(toWire, events);
}

bool WebSocketCodec::HeaderStart(std::string& toWire, CodecEvents& events) {
  fin_ = (header_[0] & 0x80) != 0;
  opcode_ = header_[0] & 0x0F;
  // No extension was agreed, so no reserved bit may be set.
  if (header_[0] & 0x70) return Fail(ws::kProtocolError, "a reserved bit set", toWire, events), false;
  if (!Known(opcode_)) return Fail(ws::kProtocolError, "an unknown opcode", toWire, events), false;
  if (!(header_[1] & 0x80)) return Fail(ws::kProtocolError, "an unmasked frame", toWire, events), false;
  const uint8_t len7 = header_[1] & 0x7F;
  if (IsControl(opcode_)) {
    if (!fin_) return Fail(ws::kProtocolError, "a fragmented control frame", toWire, events), false;
    if (len7 > 125) return Fail(ws::kProtocolError, "a control frame over 125 bytes", toWire, events), false;
  } else if (opcode_ == ws::kContinuation && !inMessage_) {
    return Fail(ws::kProtocolError, "a continuation with no message", toWire, events), false;
  } else if (opcode_ != ws::kContinuation && inMessage_) {
    return Fail(ws::kProtocolError, "a new message inside a fragmented one", toWire, events), false;
  }
  headerNeed_ = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + 4;
  return true;
}

void WebSocketCodec::HeaderDone(std::string& toWire, CodecEvents& events) {
  const uint8_t len7 = header_[1] & 0x7F;
  uint64_t length = len7;
  std::size_t at = 2;
  if (len7 >= 126) {
    const std::size_t bytes = len7 == 126 ? 2 : 8;
    length = 0;
    for (std::size_t k = 0; k < bytes; ++k) length = (length << 8) | header_[at++];
    if (length >> 63) return Fail(ws::kProtocolError, "a frame length with its top bit set", toWire, events);
  }
  std::memcpy(mask_, header_ + at, 4);
  if (!IsControl(opcode_)) {
    if (length > limits_.frame) return Fail(ws::kTooBig, "a frame over the size limit", toWire, events);
    if (messageSize_ + length > limits_.message)
      return Fail(ws::kTooBig, "a message over the size limit", toWire, events);
    messageSize_ += length;
    inMessage_ = true;
  }
  headerHave_ = 0;
  headerNeed_ = 2;
  left_ = length;
  maskAt_ = 0;
  control_.clear();
  inPayload_ = true;
  if (left_ == 0) FrameDone(toWire, events);
}

void WebSocketCodec::FrameDone(std::string& toWire, CodecEvents& events) {
  inPayload_ = false;
  if (IsControl(opcode_)) {
    ControlFrame(toWire, events);
  } else if (fin_) {
    inMessage_ = false;
    messageSize_ = 0;
  }
}

void WebSocketCodec::ControlFrame(std::string& toWire, CodecEvents& events) {
  if (opcode_ == ws::kPing) {
    ws::AppendFrame(toWire, ws::kPong, control_.data(), control_.size());
    return;
  }
  if (opcode_ == ws::kPong) return;
  // A close: answered with its code, and the caller is gone.
  if (control_.size() == 1) return Fail(ws::kProtocolError, "a close frame of one byte", toWire, events);
  if (control_.empty()) {
    SendClose(0, false, toWire);
    ending_ = "the caller closed the WebSocket";
  } else {
    const uint16_t code = static_cast<uint16_t>((static_cast<uint8_t>(control_[0]) << 8) | static_cast<uint8_t>(control_[1]));
    if (!ws::CloseCodeAllowed(code)) return Fail(ws::kProtocolError, "a close code not allowed", toWire, events);
    SendClose(code, true, toWire);
    ending_ = "the caller closed the WebSocket (code " + std::to_string(code) + ")";
  }
  events.hangUp = true;
}

void WebSocketCodec::Fail(uint16_t code, const char* why, std::string& toWire, CodecEvents& events) {
  SendClose(code, true, toWire);
  ending_ = std::string("WebSocket closed (") + std::to_string(code) + "): the caller sent " + why;
  events.hangUp = true;
}

void WebSocketCodec::SendClose(uint16_t code, bool withCode, std::string& toWire) {
  const std::string payload = withCode ? ws::ClosePayload(code) : std::string();
  ws::AppendFrame(toWire, ws::kClose, payload.data(), payload.size());
  sentCode_ = withCode ? code : uint16_t{ws::kNormal};
  closed_ = true;
}

void WebSocketCodec::FromDoor(const unsigned char* p, std::size_t n, std::string& toWire) {
  if (closed_ || n == 0) return;
  ws::AppendFrame(toWire, ws::kBinary, p, n);
}

void WebSocketCodec::Gone() {
  if (told_) return;
  told_ = true;
  HostLog("web: " + (ending_.empty() ? std::string("the browser's connection ended") : ending_));
}

void WebSocketCodec::Close(std::string& toWire) {
  if (closed_) return;
  SendClose(ws::kNormal, true, toWire);
  ending_ = "the door closed the WebSocket";
}

}  // namespace host

/*
 * Builds the messages of the watch socket and takes them apart again. The builders lay out a
 * payload and pass it to Message, which puts the header in front. On the way in, MessageReader
 * collects bytes until a message is whole, and PeerInput checks each one against what may come at
 * that point: a hello first, then keys.
 */
#include "host/watch_protocol.h"

namespace host::watch {

std::string Message(uint8_t type, std::string_view payload) {
  std::string m;
  m.reserve(kHeaderBytes + payload.size());
  m += static_cast<char>(type);
  // Only 16 bits of the length are sent, so a payload must stay within 65535 bytes. A length of
  // 300 (0x12C) goes as 0x2C, 0x01.
  m += static_cast<char>(payload.size() & 0xFF);
  m += static_cast<char>((payload.size() >> 8) & 0xFF);
  m.append(payload);
  return m;
}

std::string HelloMessage(uint8_t flags) {
  const char payload[2] = {static_cast<char>(kVersion), static_cast<char>(flags)};
  return Message(kHello, std::string_view(payload, 2));
}

std::string KeyMessage(PcKey key) {
  const char payload[2] = {static_cast<char>(key.ch), static_cast<char>(key.scan)};
  return Message(kKey, std::string_view(payload, 2));
}

std::string RefusalMessage(std::string_view why) { return Message(kRefusal, why.substr(0, 200)); }

std::string FrameMessage(const ScreenImage& image) {
  const pc::VideoState& v = image.state;
  std::string p;
  p.reserve(kFrameHead + image.cells.size());
  p += static_cast<char>(v.rows);
  p += static_cast<char>(v.cursorCol);
  p += static_cast<char>(v.cursorRow);
  p += static_cast<char>(v.cursorShape & 0xFF);
  p += static_cast<char>(v.cursorShape >> 8);
  p += static_cast<char>((v.refreshOn ? kRefreshOn : 0) | (v.blinkMode ? kBlinkMode : 0));
  p += static_cast<char>(v.mode);
  p.append(reinterpret_cast<const char*>(image.cells.data()), image.cells.size());
  return Message(kFrame, p);
}

bool DecodeFrame(std::string_view p, ScreenImage& image) {
  if (p.size() < kFrameHead) return false;
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(p[i]); };
  const int rows = byte(0);
  if (rows < 1 || rows > pc::kMaxRows) return false;
  // The size must match the row count exactly. This is checked before `image` is touched, so a
  // refused payload leaves it as it was.
  if (p.size() != kFrameHead + static_cast<std::size_t>(rows) * pc::kColumns * 2) return false;
  pc::VideoState& v = image.state;
  v.rows = rows;
  v.cursorCol = byte(1);
  v.cursorRow = byte(2);
  v.cursorShape = static_cast<uint16_t>(byte(3) | byte(4) << 8);
  v.refreshOn = byte(5) & kRefreshOn;
  v.blinkMode = byte(5) & kBlinkMode;
  v.mode = byte(6);
  image.cells.assign(p.begin() + kFrameHead, p.end());
  return true;
}

bool IsPcKey(PcKey key) {
  // Alt-F12, 140, is the highest code a PC keyboard gives.
  if (key.scan > 140) return false;
  // A character with scan code 0 passes; only the pair 0, 0 is no key.
  return key.ch != 0 || key.scan != 0;
}

MessageReader::Next MessageReader::Take(uint8_t& type, std::string& payload) {
  if (buf_.size() - at_ < kHeaderBytes) return Next::kNone;
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(buf_[at_ + i]); };
  const std::size_t length = byte(1) | static_cast<std::size_t>(byte(2)) << 8;
  // Nothing is consumed here, so the same bad header is met again on a further call.
  if (length > max_) return Next::kBad;
  if (buf_.size() - at_ < kHeaderBytes + length) return Next::kNone;
  type = byte(0);
  payload.assign(buf_, at_ + kHeaderBytes, length);
  at_ += kHeaderBytes + length;
  // What was taken is dropped once it is most of the buffer.
  if (at_ == buf_.size() || (at_ > 4096 && at_ * 2 > buf_.size())) {
    // Erasing moves the unread tail down. With 5000 of 8000 bytes taken, 3000 move; waiting for
    // that point spares a move after each small message.
    buf_.erase(0, at_);
    at_ = 0;
  }
  return Next::kMessage;
}

bool PeerInput::Feed(std::string_view bytes, std::vector<PcKey>& keys) {
  if (bad_) return false;
  reader_.Feed(bytes);
  uint8_t type = 0;
  std::string p;
  for (;;) {
    const MessageReader::Next next = reader_.Take(type, p);
    if (next == MessageReader::Next::kNone) return true;
    // Hello and key payloads are both two bytes, so one size test serves both, and p[0] and p[1]
    // exist below.
    bool ok = next == MessageReader::Next::kMessage && p.size() == 2;
    if (ok && !greeted_) {
      ok = type == kHello && static_cast<uint8_t>(p[0]) == kVersion;
      greeted_ = ok;
      readOnly_ = ok && (static_cast<uint8_t>(p[1]) & kReadOnly);
    } else if (ok) {
      const PcKey key{static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1])};
      // A second hello fails here, since its type is not kKey.
      ok = type == kKey && !readOnly_ && IsPcKey(key);
      if (ok) keys.push_back(key);
    }
    if (!ok) {
      // The fault is final: later calls return false without reading their bytes.
      bad_ = true;
      return false;
    }
  }
}

}  // namespace host::watch

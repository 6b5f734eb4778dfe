// What a door and its watchers say over the watch socket. Every message is
// a type byte, a payload length (16 bits, low byte first) and the payload;
// docs/WATCH.md has the whole of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/screen_render.h"
#include "host/terminal_keys.h"

namespace host::watch {

constexpr uint8_t kVersion = 1;

// Message types.
constexpr uint8_t kHello = 'H';  // both ways, first: version, flags
constexpr uint8_t kFrame = 'F';  // door to watcher: the whole screen
constexpr uint8_t kKey = 'K';    // watcher to door: character, scan code
constexpr uint8_t kRefusal = 'R';  // door to watcher, instead of its hello: why, then the end

// Flags of a watcher's hello.
constexpr uint8_t kReadOnly = 1;

// Flags of a frame.
constexpr uint8_t kRefreshOn = 1, kBlinkMode = 2;

constexpr std::size_t kHeaderBytes = 3;
constexpr std::size_t kFrameHead = 7;  // rows, cursor col and row, shape (2), flags, mode
constexpr std::size_t kMaxFramePayload = kFrameHead + static_cast<std::size_t>(pc::kMaxRows) * pc::kColumns * 2;

std::string Message(uint8_t type, std::string_view payload);
std::string HelloMessage(uint8_t flags = 0);
std::string KeyMessage(PcKey key);
std::string RefusalMessage(std::string_view why);
std::string FrameMessage(const ScreenImage& image);
// False when the payload is no frame of 1..kMaxRows rows.
bool DecodeFrame(std::string_view payload, ScreenImage& image);

// A key the PC's keyboard can give: an ASCII character with any scan code
// of the keyboard, or character 0 with the scan code of an extended key.
bool IsPcKey(PcKey key);

// Cuts a byte stream into messages. A length over the bound is bad at once,
// before its payload has come.
class MessageReader {
 public:
  explicit MessageReader(std::size_t maxPayload) : max_(maxPayload) {}
  void Feed(std::string_view bytes) { buf_.append(bytes); }
  enum class Next { kNone, kMessage, kBad };
  Next Take(uint8_t& type, std::string& payload);
  // Bytes of a message that has not come whole.
  bool MidMessage() const { return buf_.size() > at_; }

 private:
  std::size_t max_;
  std::string buf_;
  std::size_t at_ = 0;
};

// The door's side of one watcher's input: its hello, then its keys.
class PeerInput {
 public:
  // False once the peer has broken the protocol: a first message that is
  // no hello of this version, a hello again, an unknown type, a payload of
  // the wrong length, a key the PC has no key for, a key from a read-only
  // watcher. Keys before the fault are in `keys`.
  bool Feed(std::string_view bytes, std::vector<PcKey>& keys);
  bool Greeted() const { return greeted_; }
  bool ReadOnly() const { return readOnly_; }
  bool MidMessage() const { return reader_.MidMessage(); }

 private:
  MessageReader reader_{2};
  bool greeted_ = false;
  bool readOnly_ = false;
  bool bad_ = false;
};

}  // namespace host::watch

// The WebSocket codec under arbitrary frames and read boundaries: the result
// must not depend on where the reads split, it never hands the door more than
// came in, its answers are frames a client can read, and once it has closed it
// says nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/websocket_codec.h"
#include "tests/fuzz/split_input.h"

namespace {

struct Result {
  std::string toDoor, toWire;
  bool hangUp = false;
};

const host::WebSocketCodec::Limits kLimits{300, 1000};

Result Run(const uint8_t* p, std::size_t n, const std::vector<std::size_t>& cuts) {
  host::WebSocketCodec codec(kLimits);
  Result r;
  host::CodecEvents events;
  fuzz::InPieces(p, n, cuts, [&](const uint8_t* q, std::size_t m) {
    codec.FromWire(q, m, r.toDoor, r.toWire, events);
    if (events.hangUp != codec.Closed()) std::abort();
  });
  r.hangUp = events.hangUp;
  const std::size_t before = r.toWire.size();
  codec.Close(r.toWire);
  if (r.hangUp && r.toWire.size() != before) std::abort();  // one close only
  return r;
}

// The door's answers, read as a client reads them: plain frames, each a pong
// or a close, the close last.
void CheckAnswers(const std::string& wire) {
  std::size_t at = 0;
  bool closed = false;
  while (at < wire.size()) {
    if (closed || wire.size() - at < 2) std::abort();
    const auto b0 = static_cast<uint8_t>(wire[at]), b1 = static_cast<uint8_t>(wire[at + 1]);
    if (b0 != (0x80 | host::ws::kPong) && b0 != (0x80 | host::ws::kClose)) std::abort();
    if (b1 > 125) std::abort();  // unmasked, and short as control frames are
    closed = b0 == (0x80 | host::ws::kClose);
    if (closed && b1 == 2) {
      const uint16_t code = static_cast<uint16_t>(static_cast<uint8_t>(wire[at + 2]) << 8 | static_cast<uint8_t>(wire[at + 3]));
      if (!host::ws::CloseCodeAllowed(code)) std::abort();
    } else if (closed && b1 != 0) {
      std::abort();
    }
    at += 2 + b1;
  }
  if (at != wire.size() || !closed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::SplitInput input;
  if (!fuzz::ReadSplitInput(data, size, 1, input)) return 0;
  const Result whole = Run(input.data, input.size, {});
  const Result split = Run(input.data, input.size, input.cuts);
  if (whole.toDoor != split.toDoor || whole.toWire != split.toWire || whole.hangUp != split.hangUp) std::abort();
  if (whole.toDoor.size() > input.size) std::abort();
  CheckAnswers(whole.toWire);

  // The door's bytes, framed and read back through a masked round trip.
  std::string framed;
  host::ws::AppendFrame(framed, host::ws::kBinary, input.data, input.size, reinterpret_cast<const uint8_t*>("\x12\x34\x56\x78"));
  host::WebSocketCodec reader({input.size + 1, input.size + 1});
  std::string back, answers;
  host::CodecEvents events;
  reader.FromWire(reinterpret_cast<const unsigned char*>(framed.data()), framed.size(), back, answers, events);
  if (back != std::string(reinterpret_cast<const char*>(input.data), input.size) || !answers.empty()) std::abort();
  return 0;
}

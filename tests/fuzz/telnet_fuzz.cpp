// The telnet decoding under arbitrary input and arbitrary read boundaries:
// the first bytes choose where the reads split; the result must not depend
// on them, and the door's own bytes must come back through a decoder as sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/telnet.h"
#include "tests/fuzz/split_input.h"

namespace {

// Bytes from the wire as the line's pump gives them; the events are not
// looked at here.
void FromWire(host::TelnetCodec& codec, const uint8_t* p, std::size_t n, std::string& data, std::string& toPeer) {
  host::CodecEvents events;
  codec.FromWire(p, n, data, toPeer, events);
}

struct Result {
  std::string data;
  std::string toPeer;
};

Result Decode(const uint8_t* p, std::size_t n, const std::vector<std::size_t>& cuts) {
  host::TelnetCodec codec;
  Result r;
  codec.Start({}, r.toPeer);
  fuzz::InPieces(p, n, cuts, [&](const uint8_t* q, std::size_t m) { FromWire(codec, q, m, r.data, r.toPeer); });
  return r;
}

// A caller's line end as the door sees it: CR NUL and CR LF are one CR.
std::string OneCr(const uint8_t* p, std::size_t n) {
  std::string out;
  bool afterCr = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (afterCr && (p[i] == 0 || p[i] == '\n')) {
      afterCr = false;
      continue;
    }
    afterCr = p[i] == '\r';
    out.push_back(p[i]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::SplitInput input;
  if (!fuzz::ReadSplitInput(data, size, 2, input)) return 0;
  const uint8_t* in = input.data;
  const std::size_t n = input.size;
  const std::vector<std::size_t>& cuts = input.cuts;

  Result whole = Decode(in, n, {});
  Result split = Decode(in, n, cuts);
  if (whole.data != split.data || whole.toPeer != split.toPeer) std::abort();
  if (whole.data.size() > n) std::abort();

  // A codec that also asks the client about its terminal reads the same data.
  host::TelnetCodec asking(true);
  std::string askedData;
  std::string askedToPeer;
  asking.Start({}, askedToPeer);
  FromWire(asking, in, n, askedData, askedToPeer);
  if (askedData != whole.data) std::abort();

  // The door's bytes, encoded for a caller in binary mode and read back.
  host::TelnetCodec server, reader;
  std::string opening, wire, scratch;
  server.Start({}, opening);
  const uint8_t agree[] = {255, 253, 0};  // IAC DO BINARY
  std::string ignored;
  FromWire(server, agree, sizeof agree, ignored, scratch);
  server.FromDoor(in, n, wire);
  reader.Start({}, scratch);
  std::string back;
  FromWire(reader, reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), back, scratch);
  if (back != OneCr(in, n)) std::abort();
  return 0;
}

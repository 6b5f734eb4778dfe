// The door's reading of what a watcher sends, under arbitrary bytes and read
// boundaries: the first two bytes choose where the reads split; the verdict
// and the keys must not depend on them, and every key taken must be one the
// PC has. The same bytes as a frame payload must decode to what they encode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "host/watch_protocol.h"

namespace {

namespace watch = host::watch;

struct Verdict {
  bool ok = true;
  std::vector<host::PcKey> keys;
};

Verdict Read(std::string_view bytes, std::size_t step) {
  watch::PeerInput in;
  Verdict v;
  for (std::size_t at = 0; at < bytes.size(); at += step) v.ok = in.Feed(bytes.substr(at, step), v.keys) && v.ok;
  if (bytes.empty()) v.ok = in.Feed({}, v.keys);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t step = 1 + data[0] % 7, step2 = 1 + data[1] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const Verdict whole = Read(bytes, bytes.size() + 1);
  for (std::size_t s : {step, step2}) {
    const Verdict cut = Read(bytes, s);
    if (cut.ok != whole.ok || !(cut.keys == whole.keys)) std::abort();
  }
  for (const host::PcKey& k : whole.keys)
    if (!watch::IsPcKey(k)) std::abort();

  host::ScreenImage image, again;
  if (watch::DecodeFrame(bytes, image)) {
    const std::string m = watch::FrameMessage(image);
    if (!watch::DecodeFrame(std::string_view(m).substr(watch::kHeaderBytes), again)) std::abort();
    if (!host::SameScreen(image, again)) std::abort();
  }
  return 0;
}

// The web line's request reader under arbitrary bytes and read boundaries:
// the answer must not depend on where the reads split, is always one of the
// statuses the door gives, and serves nothing but the page's own files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/http_request.h"
#include "tests/fuzz/split_input.h"

namespace {

const host::WebSite& Site() {
  static const host::WebSite site{host::PageFiles(), "/line", "https://bbs.example.org"};
  return site;
}

host::HttpAnswer Read(const uint8_t* p, std::size_t n, const std::vector<std::size_t>& cuts, bool& done) {
  host::HttpRequestReader reader(Site(), {});
  fuzz::InPieces(p, n, cuts, [&](const uint8_t* q, std::size_t m) { reader.Feed(reinterpret_cast<const char*>(q), m); });
  done = reader.Done();
  if (!done) reader.TimedOut();
  return reader.Answer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::SplitInput input;
  if (!fuzz::ReadSplitInput(data, size, 1, input)) return 0;
  bool wholeDone = false, splitDone = false;
  const host::HttpAnswer whole = Read(input.data, input.size, {}, wholeDone);
  const host::HttpAnswer split = Read(input.data, input.size, input.cuts, splitDone);
  if (wholeDone != splitDone || whole.status != split.status || whole.response != split.response ||
      whole.rest != split.rest)
    std::abort();
  switch (whole.status) {
    case 101: case 200: case 400: case 403: case 404: case 405: case 408: case 426: case 431: break;
    default: std::abort();
  }
  if (whole.response.rfind("HTTP/1.1 " + std::to_string(whole.status) + " ", 0) != 0) std::abort();
  if (whole.log.empty()) std::abort();
  if (whole.kind == host::HttpAnswer::Kind::kPage) {
    // The body is one of the page's files, whole.
    bool found = false;
    for (const host::WebFile& f : Site().files)
      found = found || (whole.response.size() >= f.body.size() &&
                        whole.response.compare(whole.response.size() - f.body.size(), f.body.size(), f.body) == 0);
    if (!found) std::abort();
  }
  return 0;
}

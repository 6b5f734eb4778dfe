// The stream line's side of the caller's character set: when to probe, what
// the probe sends, and the caller's bytes through the translation.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "host/line_kinds.h"
#include "host/line_stream.h"

namespace host {

void StreamLine::StepCharset(std::chrono::steady_clock::time_point now) {
  if (!Dcd()) {
    charset_.GiveUp(incoming_);
    return;
  }
  LineCharset::ClientWord word;
  if (o_.telnet) {
    word.said = codec_.state().charsetSaid;
    word.final = codec_.state().ClientDone();
    word.by = negotiatedBy_;
  }
  std::string toCaller;
  charset_.Step(now, word, toCaller, incoming_);
  if (toCaller.empty()) return;
  if (o_.telnet)
    codec_.Encode(reinterpret_cast<const uint8_t*>(toCaller.data()), toCaller.size(), wire_);
  else
    wire_ += toCaller;
  if (!wantWrite_) WriteSome();
}

int StreamLine::CharsetTimeout(std::chrono::steady_clock::time_point now) const {
  auto at = charset_.WakeAt();
  // Waiting for the client's word: until the client's deadline.
  if (charset_.Holding() && at == std::chrono::steady_clock::time_point::max()) at = negotiatedBy_;
  if (at == std::chrono::steady_clock::time_point::max()) return -1;
  if (at <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
}

void SendSmallWritesAtOnce(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void StreamLine::ForDoor(const uint8_t* p, std::size_t n) { charset_.In(p, n, incoming_); }

}  // namespace host

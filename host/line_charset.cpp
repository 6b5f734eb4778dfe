// The translation as a stage of a line's chain: for ",auto", when to probe
// and what the stages nearer the wire said of the client.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "host/charset.h"
#include "host/line_kinds.h"

namespace host {

void CharsetCodec::Start(Clock::time_point now, std::string&) {
  word_.by = now + clientWait_;
  word_.final = clientWait_ == Clock::duration::zero();
}

void CharsetCodec::Release(std::string& toDoor) {
  toDoor.append(released_.begin(), released_.end());
  released_.clear();
}

void CharsetCodec::FromWire(const unsigned char* p, std::size_t n, std::string& toDoor, std::string&,
                            CodecEvents& events) {
  if (word_.said == CharsetSaid::kNothing) word_.said = events.charset;
  if (events.clientDone) word_.final = true;
  charset_.In(p, n, released_);
  Release(toDoor);
}

void CharsetCodec::Tick(Clock::time_point now, bool ending, std::string& toDoor, std::string& toWire,
                        CodecEvents&) {
  // No time left to find out: code page 437, so what the door wrote goes.
  if (ending) charset_.GiveUp(released_);
  charset_.Step(now, word_, toWire, released_);
  Release(toDoor);
}

LineCodec::Clock::time_point CharsetCodec::WakeAt(Clock::time_point) const {
  auto at = charset_.WakeAt();
  // Waiting for the client's word: until the client's deadline.
  if (charset_.Holding() && at == Clock::time_point::max()) at = word_.by;
  return at;
}

void SendSmallWritesAtOnce(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace host

/*
 * Carries bytes through a row of stages, index 0 next to the wire and the last next to the door.
 * Two private walks do the moving, one from a given stage down to the wire and one up to the door,
 * and the public calls differ in where they enter them. What a stage answers by itself enters the
 * outward walk just below that stage. The walks share member scratch strings, so one call must end
 * before the next begins.
 */
#include "host/line_codec.h"

#include <algorithm>

namespace host {

namespace {
const unsigned char* Bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
}  // namespace

// Runs stages from - 1 down to 0, so the stage that produced the bytes does not see them again.
// With from = 2, stage 1 writes to out_[0], then stage 0 reads that and appends to toWire.
void CodecChain::Outward(std::size_t from, const char* p, std::size_t n, std::string& toWire) {
  if (from == 0) {
    toWire.append(p, n);
    return;
  }
  // Each stage writes into the scratch its input is not in; the wire's
  // stage writes to the wire.
  int flip = 0;
  for (std::size_t j = from; j-- > 0;) {
    std::string& out = j == 0 ? toWire : out_[flip];
    if (j != 0) out.clear();
    codecs_[j]->FromDoor(Bytes(p), n, out);
    p = out.data();
    n = out.size();
    flip ^= 1;
  }
}

void CodecChain::Inward(std::size_t from, const char* p, std::size_t n, std::string& toDoor, std::string& toWire,
                        CodecEvents& events) {
  if (from >= codecs_.size()) {
    toDoor.append(p, n);
    return;
  }
  int flip = 0;
  // A stage that yields nothing does not stop the walk: the next one still runs with n = 0 and
  // sees the events.
  for (std::size_t i = from; i < codecs_.size(); ++i) {
    const bool last = i + 1 == codecs_.size();
    std::string& out = last ? toDoor : in_[flip];
    if (!last) out.clear();
    answer_.clear();
    codecs_[i]->FromWire(Bytes(p), n, out, answer_, events);
    // Outward writes only to out_ and toWire, so the bytes in in_ for the next stage survive an
    // answer sent in mid-walk.
    if (!answer_.empty()) Outward(i, answer_.data(), answer_.size(), toWire);
    p = out.data();
    n = out.size();
    flip ^= 1;
  }
}

void CodecChain::Start(Clock::time_point now, std::string& toWire) {
  for (std::size_t i = 0; i < codecs_.size(); ++i) {
    answer_.clear();
    codecs_[i]->Start(now, answer_);
    if (!answer_.empty()) Outward(i, answer_.data(), answer_.size(), toWire);
  }
}

void CodecChain::FromWire(const unsigned char* p, std::size_t n, std::string& toDoor, std::string& toWire,
                          CodecEvents& events) {
  Inward(0, reinterpret_cast<const char*>(p), n, toDoor, toWire, events);
}

void CodecChain::FromDoor(const unsigned char* p, std::size_t n, std::string& toWire) {
  Outward(codecs_.size(), reinterpret_cast<const char*>(p), n, toWire);
}

void CodecChain::Tick(Clock::time_point now, bool ending, std::string& toDoor, std::string& toWire,
                      CodecEvents& events) {
  for (std::size_t i = 0; i < codecs_.size(); ++i) {
    released_.clear();
    answer_.clear();
    codecs_[i]->Tick(now, ending, released_, answer_, events);
    // Must go out before Inward runs, which clears answer_ for its own stages.
    if (!answer_.empty()) Outward(i, answer_.data(), answer_.size(), toWire);
    if (released_.empty()) continue;
    // Inward does not touch released_: its stages answer into answer_.
    Inward(i + 1, released_.data(), released_.size(), toDoor, toWire, events);
  }
}

bool CodecChain::HoldsOutput(Clock::time_point now) const {
  return std::any_of(codecs_.begin(), codecs_.end(), [&](const auto& c) { return c->HoldsOutput(now); });
}

CodecChain::Clock::time_point CodecChain::WakeAt(Clock::time_point now) const {
  Clock::time_point at = Clock::time_point::max();
  for (const auto& c : codecs_) at = std::min(at, c->WakeAt(now));
  return at;
}

void CodecChain::Close(std::string& toWire) {
  // The door's side first: what a stage says last still passes the stages
  // nearer the wire before they close.
  for (std::size_t i = codecs_.size(); i-- > 0;) {
    answer_.clear();
    codecs_[i]->Close(answer_);
    if (!answer_.empty()) Outward(i, answer_.data(), answer_.size(), toWire);
  }
}

void CodecChain::Gone() {
  for (auto& c : codecs_) c->Gone();
}

}  // namespace host

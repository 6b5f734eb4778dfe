/*
 * Holds the global records and loads the configuration into its own as one raw block. The name and
 * directory tables inside that block are reached by computed offset, through one bounds-checked
 * pair of copy helpers that the four public accessors share.
 */
#include "kit/session/records.h"

#include <cstring>

#include "pc/dos.h"

NodeConfigRecord NodeConfig{};
UserSessionRecord UserSession{};
SessionStateRecord* SessionState = nullptr;

namespace {

constexpr unsigned kProtocolBase = 4028;
constexpr unsigned kLanguageBase = 4643;

template <std::size_t N>
CountedString<N> EntryAt(const NodeConfigRecord& c, unsigned offset) {
  CountedString<N> r;
  // Tests the end of the entry, not its start: protocol entry 191 ends at 9980 and is read, 192
  // would end at 10011 and comes back empty.
  if (offset + sizeof(CountedString<N>) > sizeof(NodeConfigRecord)) return r;
  std::memcpy(&r, reinterpret_cast<const uint8_t*>(&c) + offset, sizeof r);
  return r;
}

template <std::size_t N>
void PutEntryAt(NodeConfigRecord& c, unsigned offset, std::string_view s) {
  if (offset + sizeof(CountedString<N>) > sizeof(NodeConfigRecord)) return;
  // Built in full first, so the copy also replaces what the old entry held.
  CountedString<N> v(s);
  std::memcpy(reinterpret_cast<uint8_t*>(&c) + offset, &v, sizeof v);
}

}  // namespace

CountedString<30> ProtocolName(const NodeConfigRecord& c, unsigned i) {
  return EntryAt<30>(c, kProtocolBase + 31 * i);
}
CountedString<60> LanguageDir(const NodeConfigRecord& c, unsigned n) {
  return EntryAt<60>(c, kLanguageBase + 61 * n);
}
void SetProtocolName(NodeConfigRecord& c, unsigned i, std::string_view s) {
  PutEntryAt<30>(c, kProtocolBase + 31 * i, s);
}
void SetLanguageDir(NodeConfigRecord& c, unsigned n, std::string_view s) {
  PutEntryAt<60>(c, kLanguageBase + 61 * n, s);
}

void ReadNodeConfig(std::string_view configPath) {
  pc::RecordFile f;
  // An unopenable configuration is no error: the record keeps its zero start.
  if (pc::Reset(f, configPath, sizeof(NodeConfigRecord)) != 0) return;
  // A file that opens but cannot fill the record is an error, unlike one that does not open.
  pc::Check(pc::ReadRecord(f, &NodeConfig));
  pc::Check(pc::Close(f));
}

void ReadDropFile() {
  // Needs NodeNumber from the start-up; filled in once that is defined.
}

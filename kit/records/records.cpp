#include "kit/records/records.h"

#include <cstring>

#include "kit/util/helpers.h"
#include "pc/dos.h"

NodeConfigRecord NodeConfig{};
UserSessionRecord UserSession{};
SessionStateRecord* SessionState = nullptr;
uint8_t NodeNumber = 0;

namespace {

constexpr unsigned kProtocolBase = 4028;
constexpr unsigned kLanguageBase = 4643;

template <std::size_t N>
CountedString<N> EntryAt(const NodeConfigRecord& c, unsigned offset) {
  CountedString<N> r;
  if (offset + sizeof(CountedString<N>) > sizeof(NodeConfigRecord)) return r;
  std::memcpy(&r, reinterpret_cast<const uint8_t*>(&c) + offset, sizeof r);
  return r;
}

template <std::size_t N>
void PutEntryAt(NodeConfigRecord& c, unsigned offset, std::string_view s) {
  if (offset + sizeof(CountedString<N>) > sizeof(NodeConfigRecord)) return;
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
  pc::Check(pc::ReadRecord(f, &NodeConfig));
  pc::Check(pc::Close(f));
}

namespace {

// One record over UserSession; false when the file cannot be opened.
bool ReadSessionRecord(const Str& path) {
  pc::RecordFile f;
  if (pc::Reset(f, path.View(), sizeof(UserSessionRecord)) != 0) return false;
  pc::Check(pc::ReadRecord(f, &UserSession));
  pc::Check(pc::Close(f));
  return true;
}

}  // namespace

void ReadDropFile() {
  const Str node = IntToStrWidth(NodeNumber, 0);
  ReadSessionRecord(NodeConfig.DataDir + "\\TAVDOOR." + node);
  if (!NodeConfig.ReadSxDoor) return;

  // The second drop file wins when it is there and is not the one already
  // read; the archive attribute alone passes a hidden one by.
  const Str sxDoor = NodeConfig.DataDir + "\\SXDOOR." + node;
  pc::SearchRec found;
  if (pc::FindFirst(sxDoor.View(), pc::kAttrArchive, found) != 0) return;
  const uint32_t stamp = SessionState ? static_cast<uint32_t>(SessionState->DropStamp.Get()) : 0;
  if (found.time == stamp) return;
  if (ReadSessionRecord(sxDoor) && SessionState) SessionState->DropStamp = static_cast<int32_t>(found.time);
}

#include "kit/session/string_table.h"

#include "kit/records/records.h"
#include "kit/session/working_memory.h"
#include "kit/util/helpers.h"
#include "pc/dos.h"

namespace {
constexpr uint16_t kRecordSize = 256;
constexpr int kFirstOptionalEntry = 151;
constexpr uint16_t kShortTable = 1;

Str* EntrySlot(int n) {
  for (int c = kStringChunks - 1; c >= 0; --c) {
    if (n >= kChunkFirstEntry[c]) {
      Str* chunk = StringChunk(c);
      return chunk ? chunk + (n - kChunkFirstEntry[c]) : nullptr;
    }
  }
  return nullptr;
}
}  // namespace

uint16_t LoadStringBase() {
  const Str name = NodeConfig.SystemDir + "\\STRS" + IntToStrWidth(UserSession.Language, 0) + "." +
                   IntToStrWidth(NodeNumber, 0);
  pc::RecordFile f;
  if (uint16_t err = pc::Reset(f, name.View(), kRecordSize); err != 0) return err;
  uint16_t result = 0;
  int n = 1;
  // A whole chunk in one read while the file holds it; from the first entry
  // it does not hold, one record at a time, each as the rules below take it.
  uint16_t err = 0;
  for (int c = 0; c < kStringChunks && n == kChunkFirstEntry[c]; ++c) {
    Str* chunk = StringChunk(c);
    if (!chunk) break;
    uint16_t got = 0;
    err = pc::ReadRecords(f, chunk, static_cast<uint16_t>(kChunkEntries[c]), got);
    n += got;
    if (err != 0 || got < kChunkEntries[c]) break;
  }
  for (; n <= kStringEntries; ++n) {
    Str* slot = EntrySlot(n);
    Str scratch;
    // A read that failed above is this entry's failure; it is not read again.
    if (err == 0) err = pc::ReadRecord(f, slot ? slot : &scratch);
    if (n < kFirstOptionalEntry) {
      // A table of fewer than 150 entries is broken.
      pc::Check(err);
    } else if (err != 0) {
      // A short last chunk leaves the rest of its entries empty.
      if (slot) slot->Clear();
      result = kShortTable;
      break;
    }
  }
  pc::Check(pc::Close(f));
  return result;
}

Str StringEntry(int16_t n) {
  if (n < 1 || n > kStringEntries) return "STRINGBASE ERROR! INDEX OUT OF RANGE!";
  const Str* slot = EntrySlot(n);
  return slot ? *slot : Str();
}

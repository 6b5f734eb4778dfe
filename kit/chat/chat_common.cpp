/*
 * Picks words and colours out of strings, keeps the caller's chat time and language in
 * UserSession, and writes typed text so that the output scanner does not act on it.
 */
#include "kit/chat/chat_common.h"

#include "kit/output/output.h"
#include "kit/records/records.h"
#include "kit/session/string_table.h"
#include "kit/util/helpers.h"

int ChatWordCount(const Str& s) {
  // WordAt takes a uint8_t, so the count stops at 255; 256 would wrap to word 0.
  int n = 0;
  while (n < 255 && !WordAt(s, static_cast<uint8_t>(n + 1)).Empty()) ++n;
  return n;
}

Str ChatColourFor(bool remote) { return WordAt(StringEntry(remote ? 11 : 10), 1); }

Str ChatTextDir() {
  if (UserSession.Language < 1 || UserSession.Language > 5) UserSession.Language = 1;
  return LanguageDir(NodeConfig, UserSession.Language);
}

void ChatAddTime(const CountedString<8>& start) {
  int32_t length = SecondsBetween(start, TimeNow());
  // Wraps like the 32-bit field it is, rather than overflowing.
  UserSession.ChatSeconds = static_cast<int32_t>(static_cast<uint32_t>(UserSession.ChatSeconds.Get()) +
                                                 static_cast<uint32_t>(length));
  if (length > UserSession.LongestChat.Get()) UserSession.LongestChat = length;
}

// The text is cut at each "@", which gets a write of its own: prefix P with "a@b" goes out as
// "Pa", "@" and "b". The prefix itself is not cut, so a colour code in it still works.
void ChatWriteLiteral(const Str& prefix, const Str& text) {
  // Runs without "@" are plain text to the scanner, and so is a lone "@".
  Str piece = prefix;
  for (std::size_t i = 1; i <= text.Length(); ++i) {
    uint8_t ch = text.At(i);
    if (ch == '@') {
      if (!piece.Empty()) DoorWrite(piece);
      DoorWrite(Str::Of('@'));
      piece.Clear();
    } else {
      piece += ch;
    }
  }
  if (!piece.Empty()) DoorWrite(piece);
}

bool IsChatCharacter(uint8_t c) { return c >= 32 || c == 13 || c == 8; }

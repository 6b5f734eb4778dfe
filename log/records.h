// LASTCALL.DAT and BBS<n>.DAT as the BBS writes them; the door only reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/util/counted_string.h"
#include "kit/util/le.h"

// Byte images of two kinds of file record, so that a whole record can be read straight into memory
// without parsing. Each field must therefore sit at its offset in the file: the pads stand for
// bytes the door leaves alone, and the assertions stop the build when a named field moves. The
// size matters as much, since LASTCALL.DAT is opened with it as the record length and walked by
// record number.
struct LastCallRecord {
  uint8_t Node;                      // 0
  CountedString<30> UserName;        // 1, ends before 32
  CountedString<39> Location;        // 32, ends before 72
  CountedString<17> LogonTime;       // 72, ends before 90
  // Shown as its first three characters with a point after the second: "28800" gives 28.8.
  CountedString<47> ConnectSpeed;    // 90, ends before 138
  // 138 is no multiple of 4, so a plain int32_t would normally be padded on to 140. A value of 1
  // shows >NEW!< in place of the action letters.
  LeI32 TimesOn;                     // 138
  uint8_t DidDownload;               // 142
  uint8_t DidUpload;                 // 143
  uint8_t pad144;
  uint8_t ReadMessages;              // 145
  uint8_t WantedChat;                // 146
  uint8_t ChattedSysop;              // 147
  uint8_t pad148;
  // Nonzero keeps the record out of the list, and it then uses up none of EntryLimit.
  uint8_t Hidden;                    // 149
  uint8_t pad150[2];
  uint8_t LostCarrier;               // 152
  uint8_t pad153[158 - 153];
  LeI32 DownloadBytes;               // 158
  LeI32 UploadBytes;                 // 162
  LeI32 OnlineSeconds;               // 166
};
static_assert(sizeof(LastCallRecord) == 170);
// Two swapped fields of equal size would leave the total at 170; the offsets catch that.
static_assert(offsetof(LastCallRecord, UserName) == 1);
static_assert(offsetof(LastCallRecord, Location) == 32);
static_assert(offsetof(LastCallRecord, LogonTime) == 72);
static_assert(offsetof(LastCallRecord, ConnectSpeed) == 90);
static_assert(offsetof(LastCallRecord, TimesOn) == 138);
static_assert(offsetof(LastCallRecord, DidDownload) == 142);
static_assert(offsetof(LastCallRecord, DidUpload) == 143);
static_assert(offsetof(LastCallRecord, ReadMessages) == 145);
static_assert(offsetof(LastCallRecord, WantedChat) == 146);
static_assert(offsetof(LastCallRecord, ChattedSysop) == 147);
static_assert(offsetof(LastCallRecord, Hidden) == 149);
static_assert(offsetof(LastCallRecord, LostCarrier) == 152);
static_assert(offsetof(LastCallRecord, DownloadBytes) == 158);
static_assert(offsetof(LastCallRecord, UploadBytes) == 162);
static_assert(offsetof(LastCallRecord, OnlineSeconds) == 166);

struct BoardStats {
  uint8_t pad0[10];
  LeI16 CallsToday;                  // 10
  uint8_t pad12[2];
  LeI16 DownloadsToday;              // 14
  LeI16 UploadsToday;                // 16
  LeI32 DownloadBytesToday;          // 18
  LeI32 UploadBytesToday;            // 22
  // A pad's length is the next field's offset less its own: 100 - 26 = 74 bytes.
  uint8_t pad26[100 - 26];
  LeI32 OnlineSecondsToday;          // 100
  LeI16 CallsYesterday;              // 104
  uint8_t pad106[130 - 106];
  LeI16 RecordCalls;                 // 130
  uint8_t pad132[136 - 132];
  LeI16 RecordDownloads;             // 136
  LeI16 RecordUploads;               // 138
  LeI32 RecordDownloadBytes;         // 140
  LeI32 RecordUploadBytes;           // 144
  uint8_t pad148[152 - 148];
  LeI32 RecordOnlineSeconds;         // 152
  // Fills the record up to 350 bytes; the last named field ends before 156.
  uint8_t pad156[350 - 156];
};
static_assert(sizeof(BoardStats) == 350);
static_assert(offsetof(BoardStats, CallsToday) == 10);
static_assert(offsetof(BoardStats, DownloadsToday) == 14);
static_assert(offsetof(BoardStats, UploadsToday) == 16);
static_assert(offsetof(BoardStats, DownloadBytesToday) == 18);
static_assert(offsetof(BoardStats, UploadBytesToday) == 22);
static_assert(offsetof(BoardStats, OnlineSecondsToday) == 100);
static_assert(offsetof(BoardStats, CallsYesterday) == 104);
static_assert(offsetof(BoardStats, RecordCalls) == 130);
static_assert(offsetof(BoardStats, RecordDownloads) == 136);
static_assert(offsetof(BoardStats, RecordUploads) == 138);
static_assert(offsetof(BoardStats, RecordDownloadBytes) == 140);
static_assert(offsetof(BoardStats, RecordUploadBytes) == 144);
static_assert(offsetof(BoardStats, RecordOnlineSeconds) == 152);

// The BBS's node configuration and drop-file records, and the kit's per-run
// state. Each record is its on-disk image: fields at their file offsets,
// little-endian, checked below at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/util/counted_string.h"
#include "kit/util/le.h"

using Flag = uint8_t;  // a byte, non-zero meaning on

// ReadNodeConfig reads the whole file image straight over the one global record, so the order and
// width of the fields are the file format itself. Each pad is named after the offset it starts at,
// and its size is the next field's offset less its own: pad235 runs from 235 to 600, 366 bytes. A
// newly named field has to be cut out of a pad, with what is left of the pad split around it, so
// that nothing behind it moves.
struct NodeConfigRecord {
  CountedString<30> BoardName;       // 0
  CountedString<30> SysopName;       // 31
  CountedString<50> BoardLocation;   // 62
  CountedString<60> SystemDir;       // 113
  // ReadDropFile adds the backslash and the file name itself: "C:\BBS" on node 3 gives
  // "C:\BBS\TAVDOOR.3". The configuration therefore has to be read before the drop file is looked
  // for.
  CountedString<60> DataDir;         // 174
  uint8_t pad235[601 - 235];
  CountedString<60> ConfInfoDir;     // 601
  uint8_t pad662[723 - 662];
  // The log and the capture file are both named from this directory, with the backslash added
  // there, and numbered by UserSession.DropNode rather than by NodeNumber.
  CountedString<60> LogDir;          // 723
  uint8_t pad784[845 - 784];
  uint8_t ComIrq;                    // 845
  CountedString<3> ComVector;        // 846
  CountedString<5> ComBase;          // 850
  uint8_t ComDriver;                 // 856
  uint8_t ComPort;                   // 857
  // A four-byte number at an offset that is not a multiple of four. The Le types can lie at any
  // byte; a plain int32_t would normally be moved up to 860 and shift all that follows.
  LeI32 ComSpeed;                    // 858
  uint8_t ComParity;                 // 862
  uint8_t ComDataBits;               // 863
  uint8_t ComStopBits;               // 864
  uint8_t pad865[938 - 865];
  // The capacity is what the gap allows: 1082 - 938 is 144 bytes, one for the length and 143 for
  // text.
  CountedString<143> PreHangupText;  // 938, next read field at 1082
  // 255 is the most a one-byte length can count. The field ends at 1337, and the pad covers the
  // remaining 120 bytes up to 1458.
  CountedString<255> OffHookCommand; // 1082, next read field at 1458
  uint8_t pad1338[1458 - 1338];
  CountedString<15> SysopPassword1;  // 1458
  CountedString<15> SysopPassword2;  // 1474
  CountedString<15> NewUserPassword; // 1490
  CountedString<15> VipPassword;     // 1506
  uint8_t pad1522[1532 - 1522];
  Flag RingLights;                   // 1532
  Flag RingBeep;                     // 1533
  uint8_t pad1534[1538 - 1534];
  // Zero makes ReadDropFile stop after the first drop file, which is also what happens when the
  // configuration could not be opened.
  Flag ReadSxDoor;                   // 1538
  uint8_t pad1539[1541 - 1539];
  Flag BlankerOn;                    // 1541
  LeI16 BlankerSeconds;              // 1542
  uint8_t pad1544[1546 - 1544];
  uint8_t StatusFore;                // 1546
  uint8_t StatusBack;                // 1547
  uint8_t StatusHighlight;           // 1548
  uint8_t pad1549[1553 - 1549];
  Flag MonoScreen;                   // 1553
  uint8_t pad1554[1556 - 1554];
  Flag ConferenceOrdinals;           // 1556
  uint8_t pad1557[2313 - 1557];
  // Twenty entries of 66 bytes, a length byte and 65 characters, make 1320 bytes and end exactly
  // at 3633.
  CountedString<65> SysopMacros[20]; // 2313, entry k (1..20) at index k-1
  uint8_t pad3633[4028 - 3633];
  // Raw bytes, because the two tables are reached by computed offsets and their index ranges meet:
  // protocol entry 19 covers 4617 to 4647 and so shares five bytes with language entry 0 at 4643.
  // Language entry 10 is the last that ends inside this area, at 5313.
  uint8_t ProtocolArea[5317 - 4028]; // ProtocolNames from 4028, LanguageDirs from 4643
  Flag Lines25;                      // 5317
  Flag Lines30;                      // 5318
  Flag Lines34;                      // 5319
  Flag Lines43;                      // 5320
  Flag Lines50;                      // 5321
  Flag Lines60;                      // 5322
  uint8_t pad5323[5330 - 5323];
  Flag RingAlert;                    // 5330
  // This tail has to stay although nothing in it is named: sizeof the record is the record length
  // the file is opened with.
  uint8_t pad5331[10000 - 5331];
};

// The size alone would not notice two mistakes that cancel out, such as a field one byte too long
// before a pad one byte too short, hence the offsets below as well. They also catch padding the
// compiler might insert.
static_assert(sizeof(NodeConfigRecord) == 10000);
static_assert(offsetof(NodeConfigRecord, SysopName) == 31);
static_assert(offsetof(NodeConfigRecord, BoardLocation) == 62);
static_assert(offsetof(NodeConfigRecord, SystemDir) == 113);
static_assert(offsetof(NodeConfigRecord, DataDir) == 174);
static_assert(offsetof(NodeConfigRecord, ConfInfoDir) == 601);
static_assert(offsetof(NodeConfigRecord, LogDir) == 723);
static_assert(offsetof(NodeConfigRecord, ComIrq) == 845);
static_assert(offsetof(NodeConfigRecord, ComVector) == 846);
static_assert(offsetof(NodeConfigRecord, ComBase) == 850);
static_assert(offsetof(NodeConfigRecord, ComDriver) == 856);
static_assert(offsetof(NodeConfigRecord, ComPort) == 857);
static_assert(offsetof(NodeConfigRecord, ComSpeed) == 858);
static_assert(offsetof(NodeConfigRecord, ComStopBits) == 864);
static_assert(offsetof(NodeConfigRecord, PreHangupText) == 938);
static_assert(offsetof(NodeConfigRecord, OffHookCommand) == 1082);
static_assert(offsetof(NodeConfigRecord, SysopPassword1) == 1458);
static_assert(offsetof(NodeConfigRecord, VipPassword) == 1506);
static_assert(offsetof(NodeConfigRecord, RingLights) == 1532);
static_assert(offsetof(NodeConfigRecord, ReadSxDoor) == 1538);
static_assert(offsetof(NodeConfigRecord, BlankerOn) == 1541);
static_assert(offsetof(NodeConfigRecord, BlankerSeconds) == 1542);
static_assert(offsetof(NodeConfigRecord, ComParity) == 862);
static_assert(offsetof(NodeConfigRecord, ComDataBits) == 863);
static_assert(offsetof(NodeConfigRecord, SysopPassword2) == 1474);
static_assert(offsetof(NodeConfigRecord, NewUserPassword) == 1490);
static_assert(offsetof(NodeConfigRecord, RingBeep) == 1533);
static_assert(offsetof(NodeConfigRecord, StatusBack) == 1547);
static_assert(offsetof(NodeConfigRecord, Lines30) == 5318);
static_assert(offsetof(NodeConfigRecord, Lines34) == 5319);
static_assert(offsetof(NodeConfigRecord, Lines43) == 5320);
static_assert(offsetof(NodeConfigRecord, Lines50) == 5321);
static_assert(offsetof(NodeConfigRecord, StatusFore) == 1546);
static_assert(offsetof(NodeConfigRecord, StatusHighlight) == 1548);
static_assert(offsetof(NodeConfigRecord, MonoScreen) == 1553);
static_assert(offsetof(NodeConfigRecord, ConferenceOrdinals) == 1556);
static_assert(offsetof(NodeConfigRecord, SysopMacros) == 2313);
static_assert(offsetof(NodeConfigRecord, ProtocolArea) == 4028);
static_assert(offsetof(NodeConfigRecord, Lines25) == 5317);
static_assert(offsetof(NodeConfigRecord, Lines60) == 5322);
static_assert(offsetof(NodeConfigRecord, RingAlert) == 5330);

// Entry i of ProtocolNames (capacity 30, 31 bytes at 4028 + 31*i) and entry n
// of LanguageDirs (capacity 60, 61 bytes at 4643 + 61*n). An entry that would
// lie past the end of the record is empty: nothing outside it is read.
CountedString<30> ProtocolName(const NodeConfigRecord& c, unsigned i);
// Returns a copy, so changing the result leaves the record as it was. Entry 86 ends at 9949 and is
// the last that fits in the record; from 87 on the result is empty.
CountedString<60> LanguageDir(const NodeConfigRecord& c, unsigned n);
// Writes all 31 bytes of the entry, not just the text, and only in memory. An entry that would
// pass the end of the record, from i = 192 on, is dropped without any sign to the caller.
void SetProtocolName(NodeConfigRecord& c, unsigned i, std::string_view s);
// The bounds check is against the end of the record, not of the language table. Keep n at 10 or
// below: entry 11 starts at 5314 and would run over Lines25 and the flags after it.
void SetLanguageDir(NodeConfigRecord& c, unsigned n, std::string_view s);

// Both drop files have this layout and are read into the same global record, so the second one
// read replaces every field of the first; nothing is merged. If neither can be opened, the record
// keeps what it held before.
struct UserSessionRecord {
  CountedString<30> UserName;        // 0
  CountedString<30> Location;        // 31
  CountedString<30> RealName;        // 62
  CountedString<30> NetName;         // 93
  CountedString<15> Password;        // 124
  CountedString<30> Phone;           // 140
  CountedString<30> Computer;        // 171
  CountedString<3> ConfAccess;       // 202
  LeI32 Conference;                  // 206
  uint8_t ScreenLength;              // 210
  uint8_t pad211;
  uint8_t Ratio;                     // 212
  uint8_t RatioType;                 // 213
  uint8_t SecurityLevel;             // 214
  LeI32 Calls;                       // 215
  uint8_t pad219[227 - 219];
  LeI32 UploadFiles;                 // 227
  LeI32 DownloadFiles;               // 231
  // Eight bytes each for this field and the next, both at odd offsets, which again only works
  // because the Le types need no alignment.
  LeF64 UploadBytes;                 // 235
  LeF64 DownloadBytes;               // 243
  LeI32 BytesUsed;                   // 251
  LeI32 ByteLimit;                   // 255
  LeI32 MessagesLeft;                // 259
  LeI32 MessagesRead;                // 263
  LeI32 CpsUp;                       // 267
  LeI32 CpsDown;                     // 271
  uint8_t pad275[323 - 275];
  // Sized from the gap, like SentBy and BaudText below: 368 - 323 is 45 bytes, one of them the
  // length. The capacity is thus an upper limit, not a known length of the text.
  CountedString<44> LastDateOn;      // 323, next field at 368
  LeI32 SecondsLeft;                 // 368
  uint8_t pad372[384 - 372];
  LeI32 NodeInfo2;                   // 384
  uint8_t pad388[392 - 388];
  LeI32 ChatSeconds;                 // 392
  LeI32 LongestChat;                 // 396
  uint8_t Language;                  // 400
  uint8_t Protocol;                  // 401
  Flag Blacklisted;                  // 402
  Flag Hidden;                       // 403
  uint8_t pad404;
  CountedString<99> SentBy;          // 405, next field at 505
  Flag LockedOut;                    // 505
  Flag FlagF2;                       // 506
  uint8_t pad507[525 - 507];
  Flag Who1;                         // 525
  uint8_t pad526[675 - 526];
  CountedString<8> TimeBase;         // 675
  CountedString<6> OnlineBaud;       // 684
  CountedString<41> BaudText;        // 691, next field at 733
  Flag LogWhenLocal;                 // 733
  uint8_t pad734[737 - 734];
  Flag ChattedSysop;                 // 737
  uint8_t pad738[740 - 738];
  Flag LostCarrier;                  // 740
  uint8_t pad741[754 - 741];
  Flag FlagS;                        // 754
  Flag FlagC;                        // 755
  Flag StatusLineOn;                 // 756
  Flag CaptureOn;                    // 757
  Flag FlagF;                        // 758
  uint8_t pad759;
  Flag ChatRequest;                  // 760
  // The text scanner compares this with "ANS", ignoring case. With any other value, the empty one
  // included, @CLS@ becomes a form feed instead of an escape sequence and colour codes are skipped
  // without output.
  CountedString<3> TerminalType;     // 761
  // While this is on, LogLine returns before it opens the log.
  Flag LocalOnly;                    // 765
  uint8_t pad766[1114 - 766];
  LeI32 NodeInfo1;                   // 1114
  // Numbers the log and capture files. It comes out of the drop file, so before ReadDropFile has
  // run it is still zero and would name LOG0.TXT; the drop file's own name uses NodeNumber
  // instead.
  uint8_t DropNode;                  // 1118
  uint8_t NodeInfo3;                 // 1119
  uint8_t pad1120[1453 - 1120];
};

// Also the record length with which both drop files are opened.
static_assert(sizeof(UserSessionRecord) == 1453);
static_assert(offsetof(UserSessionRecord, Location) == 31);
static_assert(offsetof(UserSessionRecord, RealName) == 62);
static_assert(offsetof(UserSessionRecord, NetName) == 93);
static_assert(offsetof(UserSessionRecord, Phone) == 140);
static_assert(offsetof(UserSessionRecord, Computer) == 171);
static_assert(offsetof(UserSessionRecord, Ratio) == 212);
static_assert(offsetof(UserSessionRecord, RatioType) == 213);
static_assert(offsetof(UserSessionRecord, SecurityLevel) == 214);
static_assert(offsetof(UserSessionRecord, DownloadFiles) == 231);
static_assert(offsetof(UserSessionRecord, DownloadBytes) == 243);
static_assert(offsetof(UserSessionRecord, BytesUsed) == 251);
static_assert(offsetof(UserSessionRecord, ByteLimit) == 255);
static_assert(offsetof(UserSessionRecord, MessagesLeft) == 259);
static_assert(offsetof(UserSessionRecord, MessagesRead) == 263);
static_assert(offsetof(UserSessionRecord, CpsUp) == 267);
static_assert(offsetof(UserSessionRecord, LongestChat) == 396);
static_assert(offsetof(UserSessionRecord, Protocol) == 401);
static_assert(offsetof(UserSessionRecord, Blacklisted) == 402);
static_assert(offsetof(UserSessionRecord, FlagF2) == 506);
static_assert(offsetof(UserSessionRecord, FlagC) == 755);
static_assert(offsetof(UserSessionRecord, StatusLineOn) == 756);
static_assert(offsetof(UserSessionRecord, CaptureOn) == 757);
static_assert(offsetof(UserSessionRecord, FlagF) == 758);
static_assert(offsetof(UserSessionRecord, Password) == 124);
static_assert(offsetof(UserSessionRecord, ConfAccess) == 202);
static_assert(offsetof(UserSessionRecord, Conference) == 206);
static_assert(offsetof(UserSessionRecord, ScreenLength) == 210);
static_assert(offsetof(UserSessionRecord, Calls) == 215);
static_assert(offsetof(UserSessionRecord, UploadFiles) == 227);
static_assert(offsetof(UserSessionRecord, UploadBytes) == 235);
static_assert(offsetof(UserSessionRecord, CpsDown) == 271);
static_assert(offsetof(UserSessionRecord, LastDateOn) == 323);
static_assert(offsetof(UserSessionRecord, SecondsLeft) == 368);
static_assert(offsetof(UserSessionRecord, NodeInfo2) == 384);
static_assert(offsetof(UserSessionRecord, ChatSeconds) == 392);
static_assert(offsetof(UserSessionRecord, Language) == 400);
static_assert(offsetof(UserSessionRecord, Hidden) == 403);
static_assert(offsetof(UserSessionRecord, SentBy) == 405);
static_assert(offsetof(UserSessionRecord, LockedOut) == 505);
static_assert(offsetof(UserSessionRecord, Who1) == 525);
static_assert(offsetof(UserSessionRecord, TimeBase) == 675);
static_assert(offsetof(UserSessionRecord, OnlineBaud) == 684);
static_assert(offsetof(UserSessionRecord, BaudText) == 691);
static_assert(offsetof(UserSessionRecord, LogWhenLocal) == 733);
static_assert(offsetof(UserSessionRecord, ChattedSysop) == 737);
static_assert(offsetof(UserSessionRecord, LostCarrier) == 740);
static_assert(offsetof(UserSessionRecord, FlagS) == 754);
static_assert(offsetof(UserSessionRecord, ChatRequest) == 760);
static_assert(offsetof(UserSessionRecord, TerminalType) == 761);
static_assert(offsetof(UserSessionRecord, LocalOnly) == 765);
static_assert(offsetof(UserSessionRecord, NodeInfo1) == 1114);
static_assert(offsetof(UserSessionRecord, DropNode) == 1118);
static_assert(offsetof(UserSessionRecord, NodeInfo3) == 1119);

// The kit's per-run state, in memory only; allocated on the PC heap by
// DoorInit and cleared to zero. The next event (time, action, argument) is a
// 38-byte event record; LastEventTime heads a copy of one.
struct SessionStateRecord {
  // Cleared by the page prompt when the caller answers "NS", in either case.
  uint8_t PagePause;
  // Set back to 1 when the scanner meets @CLS@, in capture mode as well as live, since that rule
  // does not look at the mode.
  uint8_t LineCount;
  uint8_t SessionActive;
  uint8_t LocalLines;
  uint8_t TimeWarned;
  LeI32 TimeAllowance;
  // This field and the next two form one block of 6 + 1 + 31 = 38 bytes. Keep them together and in
  // this order.
  CountedString<5> NextEventTime;
  // Mask with event_action::kKindMask before comparing the kind: 42h is kExitBbs (02h) together
  // with the hang-up bit 40h.
  uint8_t EventAction;
  CountedString<30> EventArgument;
  // Starts the second block, which has to repeat the order and widths of NextEventTime,
  // EventAction and EventArgument for a copy of the whole event to land in the right fields.
  CountedString<5> LastEventTime;
  uint8_t LastEventAction;
  CountedString<30> LastEventArgument;
  uint8_t StatusPage;
  uint8_t KeySource;
  LeU16 LastMinute;
  CountedString<255> PromptText;
  uint8_t LogoffPending;
  // Set to 1 when the page prompt is answered with "N" alone. Two characters are compared, so "NO"
  // matches neither "N" nor "NS" and changes nothing.
  uint8_t StopDisplay;
  uint8_t KeepLine;
  uint8_t WatchCarrier;
  uint8_t EnforceTime;
  CountedString<8> LastLocalKey;
  uint8_t ScreenBlanked;
  // The file time of the SXDOOR file last read. ReadDropFile passes that file by while its time is
  // still the same, and stores a new time only after the record was read. The time is unsigned
  // there, so it is cast on the way in and back out.
  LeI32 DropStamp;
  uint8_t SuppressDisplay;
  uint8_t InfoPageCycle;
};

// Five single bytes and the four of TimeAllowance come first: 5 + 4 = 9.
static_assert(offsetof(SessionStateRecord, NextEventTime) == 9);
static_assert(offsetof(SessionStateRecord, LastEventTime) - offsetof(SessionStateRecord, NextEventTime) == 38);
// 366 is the plain sum of the field sizes, so this fails as soon as the compiler pads between
// them.
static_assert(sizeof(SessionStateRecord) == 366);

// The one global instance of each; SessionState points into the PC heap
// between DoorInit and the end of the door.
extern NodeConfigRecord NodeConfig;
// Starts as zeros. ReadDropFile writes over the whole record, so changes made in memory do not
// outlive another read.
extern UserSessionRecord UserSession;
// Null until it is allocated. ReadDropFile and the scanner's clear-screen rule test for that, but
// MorePrompt does not, so a page prompt may only be shown while the state exists.
extern SessionStateRecord* SessionState;
// The node the door serves, from the command line (1..kMaxNode).
constexpr int kMaxNode = 225;
// Has to be set before ReadDropFile, which uses it as the extension of both drop files.
extern uint8_t NodeNumber;

// Reads CONFIG.<node> into NodeConfig (a file that cannot be opened leaves it
// zero; a short one is run-time error 100).
void ReadNodeConfig(std::string_view configPath);
// Reads TAVDOOR.<node>, and SXDOOR.<node> when NodeConfig.ReadSxDoor is set.
void ReadDropFile();

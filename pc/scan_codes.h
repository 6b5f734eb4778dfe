// Scan codes of the PC keyboard, as the BIOS gives them in AH: one set of
// names for the programs that read keys (the kit) and for the host side that
// makes keys of a terminal's bytes or a watcher's messages.
#pragma once

#include <cstdint>

namespace pc::scan {

constexpr uint8_t kEsc = 1, kBackspace = 14, kTab = 15, kEnter = 28, kSpace = 57;
constexpr uint8_t kDigit1 = 2, kDigit2 = 3, kDigit0 = 11;  // the digit row: 1..9 are 2..10, then 0

// The letter keys. A letter gives its character with its key's code; Alt and
// the letter give character 0 with the same code, hence the names.
constexpr uint8_t kAltQ = 16, kAltW = 17, kAltE = 18, kAltR = 19, kAltT = 20, kAltY = 21, kAltU = 22, kAltI = 23,
                  kAltO = 24, kAltP = 25;
constexpr uint8_t kAltA = 30, kAltS = 31, kAltD = 32, kAltF = 33, kAltG = 34, kAltH = 35, kAltJ = 36, kAltK = 37,
                  kAltL = 38;
constexpr uint8_t kAltZ = 44, kAltX = 45, kAltC = 46, kAltV = 47, kAltB = 48, kAltN = 49, kAltM = 50;
// A to Z.
inline constexpr uint8_t kLetters[26] = {kAltA, kAltB, kAltC, kAltD, kAltE, kAltF, kAltG, kAltH, kAltI,
                                         kAltJ, kAltK, kAltL, kAltM, kAltN, kAltO, kAltP, kAltQ, kAltR,
                                         kAltS, kAltT, kAltU, kAltV, kAltW, kAltX, kAltY, kAltZ};

constexpr uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65, kF8 = 66, kF9 = 67,
                  kF10 = 68;
constexpr uint8_t kShiftF1 = 84;               // 84..93
constexpr uint8_t kCtrlF1 = 94, kCtrlF10 = 103;  // 94..103
constexpr uint8_t kAltF1 = 104;                // 104..113
constexpr uint8_t kAlt1 = 120, kAlt0 = 129;    // Alt-1..Alt-9, Alt-0: 120..129
constexpr uint8_t kAltMinus = 130, kAltEquals = 131;
constexpr uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77;
constexpr uint8_t kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;

}  // namespace pc::scan

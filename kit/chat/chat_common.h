// What the line chat and the split-screen chat share.
#pragma once

#include <cstdint>

#include "kit/util/counted_string.h"

// The number of blank-separated words (the largest n with WordAt(s, n) not empty).
int ChatWordCount(const Str& s);
// The first word of string-table entry 10 (the sysop's) or 11 (the caller's).
Str ChatColourFor(bool remote);
// The text directory of the caller's language, the language first put in 1..5.
Str ChatTextDir();
// Adds the chat's length to the caller's chat seconds and longest chat.
void ChatAddTime(const CountedString<8>& start);
// DoorWrite of prefix + text, with the text shown as typed: an "@" in it never
// begins a colour code or macro, so what the screen shows stays what was typed.
void ChatWriteLiteral(const Str& prefix, const Str& text);
bool IsChatCharacter(uint8_t c);  // 32 or more, carriage return, backspace

// Record fields by name, for descriptions of a board written by people
// (mkbbs) and for tests that set a field from a table row.
//
// The offsets here are written down from the BBS's file formats on their own,
// not taken from the C++ records, so that writing through this table and
// reading through the records shows both agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace board {

enum class RecordKind { NodeConfig, UserSession, LastCall, BoardStats };

enum class FieldKind {
  Flag,    // one byte, 0 or 1
  Byte,    // 0..255
  Char,    // one byte written as a character: N, or \x4E
  Int16,   // little-endian, signed
  Int32,   // little-endian, signed
  Double,  // 8-byte IEEE
  Text,    // length byte and up to `capacity` bytes
};

struct FieldInfo {
  const char* name;
  unsigned offset;
  FieldKind kind;
  unsigned capacity = 0;  // Text only
  // Arrays: entries first..last, entry i at offset + stride * (i - first).
  unsigned first = 0, last = 0, stride = 0;
  bool IsArray() const { return stride != 0; }
};

const std::vector<FieldInfo>& Fields(RecordKind kind);
std::size_t RecordSize(RecordKind kind);
const char* RecordName(RecordKind kind);

// Sets one field of a record image by name: "UserName", or "SysopMacros[3]"
// for an array entry. The value is the text itself for a text field (no
// escapes: the bytes are stored as given), and for a number field a number in
// decimal or 0x hexadecimal. Gives an error message (empty on success); on
// an error the record is unchanged.
std::string SetField(RecordKind kind, uint8_t* record, std::string_view name, std::string_view value);

// Resolves the escapes \\ \" \t \r \n \e (ESC) \xHH of a text; bytes of 128
// and above must be written \xHH (code page 437). Gives false and a message
// on a malformed escape or a raw byte above 127.
bool UnescapeText(std::string_view in, std::string& out, std::string& error);

// A number as a person writes it: optional sign, decimal digits or 0x and
// hexadecimal digits. False when it is not one or does not fit in 64 bits.
bool ParseNumber(std::string_view text, int64_t& value);

}  // namespace board

// Turns the bytes a terminal sends for its keys into the key codes a PC
// keyboard gives: an ASCII key as its character (and scan code), an extended
// key as character 0 and its scan code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "pc/scan_codes.h"

namespace host {

struct PcKey {
  uint8_t ch = 0;    // 0 for an extended key
  uint8_t scan = 0;
  friend bool operator==(const PcKey&, const PcKey&) = default;
};

namespace scan = pc::scan;

// The scan code of a letter key (either case), 0 for other bytes.
uint8_t LetterScan(uint8_t letter);

// One row of the decoding table: the bytes of a key, and its PC key.
struct KeySequence {
  std::string bytes;
  PcKey key;
};
// Every escape sequence the decoder knows (single bytes are decoded apart).
const std::vector<KeySequence>& KeySequences();

// A lone ESC is the Esc key once this long has passed without another byte.
constexpr int kEscTimeoutMs = 30;

// Keeps its state across reads: a sequence split over two reads is one key.
class TerminalKeyDecoder {
 public:
  // Decodes what it can; an incomplete sequence waits for more bytes.
  void Feed(std::string_view bytes, std::vector<PcKey>& out);
  // No byte came within the timeout: what waits is taken as it stands
  // (a lone ESC is the Esc key, ESC O is Alt-O).
  void Flush(std::vector<PcKey>& out);
  bool Waiting() const { return !pending_.empty(); }

 private:
  void Decode(bool final, std::vector<PcKey>& out);
  std::string pending_;
};

// The keys a terminal has sent, read without waiting: what is there is
// decoded, and a lone ESC becomes the Esc key once kEscTimeoutMs have
// passed without another byte.
class TerminalKeyReader {
 public:
  explicit TerminalKeyReader(int fd) : fd_(fd) {}
  // Appends the keys; false once the terminal has hung up (end of file, an
  // error, or a hang-up on the descriptor).
  bool Read(std::vector<PcKey>& out);
  // An ESC waits for its timeout: read again within kEscTimeoutMs.
  bool Waiting() const { return decoder_.Waiting(); }
  // Milliseconds until a waiting ESC is due as the Esc key; kIdleForever
  // when none waits.
  uint32_t DueInMs() const;

 private:
  int fd_;
  TerminalKeyDecoder decoder_;
  std::chrono::steady_clock::time_point lastByte_{};
};

}  // namespace host

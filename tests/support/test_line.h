// A serial line whose far end is the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/line.h"

namespace pc {

// A line whose far end is a test: it records what the PC sends and what it
// does with DTR, and lets the test type bytes and set the modem lines.
class TestLine : public LineEnd {
 public:
  explicit TestLine(std::size_t receiveCapacity = 1 << 20) : LineEnd(receiveCapacity) {}

  void Transmit(uint8_t b) override;
  void SetDtr(bool on) override;
  bool Dcd() override;
  bool Ri() override;
  bool Cts() override;
  bool Dsr() override;

  // Bytes from the caller; gives the number the queue took.
  std::size_t Type(const std::string& bytes);
  std::size_t Type(const std::vector<uint8_t>& bytes);
  std::size_t Type(uint8_t b) { return Type(std::vector<uint8_t>{b}); }
  void SetCarrier(bool on);
  void SetRing(bool on);
  void SetCts(bool on);
  void SetDsr(bool on);
  // A line that holds the transmitter busy, as a slow one does.
  void SetBusy(bool busy) { SetTransmitterBusy(busy); }

  // Everything the PC transmitted so far.
  std::string Sent() const;
  std::vector<uint8_t> SentBytes() const;
  void ClearSent();
  // Every change of DTR, in order (true raised, false dropped); the UART
  // raises it when the machine is built, as the BBS leaves the port.
  std::vector<bool> DtrChanges() const;
  // With this set, dropping DTR drops carrier, as a modem hangs up.
  bool dtrDropHangsUp = false;

 private:
  std::vector<uint8_t> sent_;
  std::vector<bool> dtrChanges_;
  bool dcd_ = true, ri_ = false, cts_ = true, dsr_ = true;
};

}  // namespace pc

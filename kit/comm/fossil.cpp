/*
 * Turns each port operation into a single interrupt 14h request, built and issued by one helper
 * that returns the registers the driver left. No state is kept between calls, so each status
 * answer is a fresh query. Sending text or a line comes down to one request per byte, and hanging
 * up combines the DTR, carrier and send operations with timed waits.
 */
#include "kit/comm/fossil.h"

#include <string>

#include "kit/util/banner.h"
#include "pc/bios_functions.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/registers.h"

namespace {

namespace int14 = pc::bios::serial;

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;

constexpr uint32_t kDtrDropMs = 600;
constexpr uint32_t kModemGuardMs = 3000;
constexpr int kHangUpAttempts = 3;

// One request: the whole block zeroed, then AH, DX = port - 1, and AL.
pc::Registers Request(uint8_t function, uint8_t port, uint8_t al = 0) {
  pc::Registers r;
  r.set_ah(function);
  r.set_al(al);
  // Ports count from 1 here and from 0 in the driver: port 1 goes out as DX 0, while port 0 would
  // wrap to 65535.
  r.dx = static_cast<uint16_t>(port - 1);
  pc::Intr(pc::bios::kSerialInt, r);
  return r;
}

}  // namespace

void FossilCheckDriver(uint8_t port) {
  if (Request(int14::kInit, port).ax == int14::kDriverSignature) return;
  pc::crt::TextMode(pc::crt::kModeCo80);
  pc::crt::WriteLn(kDriverBanner);
  pc::crt::WriteLn(std::string(kRuleLength, static_cast<char>(kRuleChar)));
  pc::crt::WriteLn("\xFE BBS closed with errors.");
  constexpr const char kNoDriver[] = "Fossil driver is not loaded.";
  pc::crt::WriteLn(std::string("\xFE ") + kNoDriver);
  pc::Halt(1, kNoDriver);
}

// Builds the settings byte from separate bit fields, so 2400 bit/s, 7 bits, even parity, one stop
// bit gives A0 + 02 + 18 = BA hex. A value without a case adds nothing to its field.
void FossilSetLine(uint8_t port, int32_t speed, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
  uint8_t code = 0;
  switch (speed) {
    case 150: code += 0x20; break;
    case 300: code += 0x40; break;
    case 600: code += 0x60; break;
    case 1200: code += 0x80; break;
    case 2400: code += 0xA0; break;
    case 4800: code += 0xC0; break;
    case 9600: code += 0xE0; break;
    default: break;
  }
  switch (dataBits) {
    case 6: code += 0x01; break;
    case 7: code += 0x02; break;
    case 8: code += 0x03; break;
    default: break;  // 5, and anything else
  }
  switch (parity) {
    case 'O':
    case 'o': code += 0x08; break;
    case 'E':
    case 'e': code += 0x18; break;
    default: break;
  }
  if (stopBits == 2) code += 0x04;
  Request(int14::kSetLine, port, code);
}

void FossilSendByte(uint8_t port, uint8_t b) { Request(int14::kTransmit, port, b); }

uint8_t FossilReadChar(uint8_t port) { return Request(int14::kReceive, port).al(); }

bool FossilCarrier(uint8_t port) { return (Request(int14::kStatus, port).al() & int14::kAlCarrier) != 0; }

void FossilSetDtr(uint8_t port, bool raise) { Request(int14::kDtr, port, raise ? 1 : 0); }

void FossilFlushOutput(uint8_t port) { Request(int14::kFlushOutput, port); }

bool FossilCharReady(uint8_t port) { return Request(int14::kPeek, port).ax != int14::kNothingWaiting; }

// True only when the next waiting byte is a carriage return; the emptiness test comes first
// because AL holds no byte otherwise.
bool FossilRinging(uint8_t port) {
  pc::Registers r = Request(int14::kPeek, port);
  if (r.ax == int14::kNothingWaiting) return false;
  return r.al() == kCr;
}

void FossilSendText(uint8_t port, const Str& text) {
  for (std::size_t i = 1; i <= text.Length(); ++i) FossilSendByte(port, text.At(i));
}

void FossilSendLine(uint8_t port, const Str& text) {
  FossilSendText(port, text);
  FossilSendByte(port, kCr);
  FossilSendByte(port, kLf);
}

bool FossilHangUp(uint8_t port) {
  FossilSetDtr(port, false);
  pc::Delay(kDtrDropMs);
  FossilSetDtr(port, true);
  // The slower escape sequence is used only if dropping DTR left the carrier up. Three failed
  // attempts take 3 * 6000 ms on top of the 600 ms drop.
  if (FossilCarrier(port)) {
    for (int attempt = 0; attempt < kHangUpAttempts; ++attempt) {
      FossilSendText(port, "+++");
      pc::Delay(kModemGuardMs);
      FossilSendLine(port, "ATH0");
      pc::Delay(kModemGuardMs);
      if (!FossilCarrier(port)) break;
    }
  }
  // Asked again because the loop also ends when its attempts run out; true means the line is down.
  return !FossilCarrier(port);
}

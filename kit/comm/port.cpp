/*
 * Routes each port operation to the FOSSIL driver, to the kit's own UART driver or to nothing, as
 * the node's settings say. The choice is worked out anew on every call, so no driver object or
 * handle exists. A start-up asks for the refusal text first and then opens the port, since opening
 * reports no failure itself. The UART side keeps its state between open and close, while the
 * FOSSIL side is handed the port number each time.
 */
#include "kit/comm/port.h"

#include "kit/comm/fossil.h"
#include "kit/comm/uart.h"
#include "kit/records/records.h"
#include "kit/util/helpers.h"

namespace {

constexpr uint8_t kDriverFossil = 1;
constexpr uint8_t kDriverUart = 2;

enum class Driver { kNone, kFossil, kUart };

// The settings never change during a run, so testing them on every call
// costs nothing and keeps each operation's choice visible.
Driver Serving() {
  // Speed 0 means no port and outranks ComDriver, so a node can name a driver and still run
  // without one.
  if (NodeConfig.ComSpeed.Get() == 0) return Driver::kNone;
  if (NodeConfig.ComDriver == kDriverFossil) return Driver::kFossil;
  if (NodeConfig.ComDriver == kDriverUart) return Driver::kUart;
  return Driver::kNone;
}

uint8_t Port() { return NodeConfig.ComPort; }

// Str counts from 1. Each byte may wait for CTS, an empty transmitter and the end of an XOFF
// pause, so a long text can block for a while.
void UartSendAll(const Str& text) {
  for (std::size_t i = 1; i <= text.Length(); ++i) UartSendByte(text.At(i));
}

// The vector is stored as text; the check and the open both convert it here, so they judge the
// same number.
uint16_t ConfiguredVector() { return static_cast<uint16_t>(StrToInt(Str(NodeConfig.ComVector))); }

}  // namespace

// The port number matters only while ComIrq is 0, when base and IRQ come from the driver's tables:
// port 9 is refused with ComIrq 0 but passes with ComIrq 5.
Str PortSetUpRefused() {
  if (Serving() != Driver::kUart) return Str();
  switch (UartRefuses(Port(), NodeConfig.ComIrq, ConfiguredVector())) {
    case UartRefusal::kPort: return "ComPort " + IntToStr(Port()) + " refused: the UART driver serves ports 1 to 8";
    case UartRefusal::kIrq:
      return "ComIrq " + IntToStr(NodeConfig.ComIrq) + " refused: the UART driver serves IRQ 0 to 7";
    case UartRefusal::kVector:
      return "ComVector \"" + Str(NodeConfig.ComVector) + "\" refused: an interrupt vector is 0 to 255";
    case UartRefusal::kNone: break;
  }
  return Str();
}

void PortOpen() {
  switch (Serving()) {
    case Driver::kUart:
      // With refused settings this returns silently and leaves the port closed. ComBase and
      // ComVector count only when ComIrq is not 0.
      UartOpen(Port(), NodeConfig.ComSpeed.Get(), static_cast<uint16_t>(StrToInt(Str(NodeConfig.ComBase))),
               NodeConfig.ComIrq, ConfiguredVector(), NodeConfig.ComDataBits, NodeConfig.ComParity,
               NodeConfig.ComStopBits);
      break;
    case Driver::kFossil:
      // Must precede the line settings: it readies the port, and ends the program if no driver
      // answers.
      FossilCheckDriver(Port());
      FossilSetLine(Port(), NodeConfig.ComSpeed.Get(), NodeConfig.ComDataBits, NodeConfig.ComParity,
                    NodeConfig.ComStopBits);
      break;
    case Driver::kNone:
      break;
  }
}

bool PortCharReady() {
  switch (Serving()) {
    case Driver::kUart: return UartCharReady();
    case Driver::kFossil: return FossilCharReady(Port());
    case Driver::kNone: break;
  }
  return false;
}

// Ask PortCharReady first: on the UART side an empty ring gives 0, which looks the same as a
// received zero byte.
uint8_t PortReadChar() {
  switch (Serving()) {
    case Driver::kUart: return UartReadChar();
    case Driver::kFossil: return FossilReadChar(Port());
    case Driver::kNone: break;
  }
  return 0;
}

void PortSendText(const Str& text) {
  switch (Serving()) {
    case Driver::kUart: UartSendAll(text); break;
    case Driver::kFossil: FossilSendText(Port(), text); break;
    case Driver::kNone: break;
  }
}

void PortSendLine(const Str& text) {
  switch (Serving()) {
    case Driver::kUart:
      UartSendAll(text);
      UartSendByte(10);
      UartSendByte(13);
      break;
    case Driver::kFossil: FossilSendLine(Port(), text); break;
    case Driver::kNone: break;
  }
}

bool PortCarrier() {
  switch (Serving()) {
    case Driver::kUart: return UartCarrier();
    case Driver::kFossil: return FossilCarrier(Port());
    case Driver::kNone: break;
  }
  return false;
}

// The UART driver reads the modem's ring indicator line, whereas the FOSSIL side looks for a
// waiting carriage return.
bool PortRinging() {
  switch (Serving()) {
    case Driver::kUart: return UartRinging();
    case Driver::kFossil: return FossilRinging(Port());
    case Driver::kNone: break;
  }
  return false;
}

void PortFlush() {
  switch (Serving()) {
    case Driver::kUart: UartPurgeInput(); break;
    case Driver::kFossil: FossilFlushOutput(Port()); break;
    case Driver::kNone: break;
  }
}

void PortHangUp() {
  switch (Serving()) {
    case Driver::kUart: UartHangUp(); break;
    // The result is dropped; a caller who must know whether the line went down asks PortCarrier.
    case Driver::kFossil: (void)FossilHangUp(Port()); break;
    case Driver::kNone: break;
  }
}

// The UART driver has hooked an interrupt vector that must be put back before the program's code
// goes away; the FOSSIL side hooked none.
void PortClose() {
  if (Serving() == Driver::kUart) UartClose();
}

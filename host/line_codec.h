// One stage between the wire and the UART model. Chained: wire <-> c1 <-> c2 <-> door.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// What a codec learned from the wire besides the door's bytes.
struct CodecEvents {
  bool hangUp = false;            // the peer closed its side in the protocol (telnet: none; ws: close frame)
  std::string terminalType;       // empty: unchanged
  int columns = 0, rows = 0;      // 0: unchanged (telnet NAWS)
};

class LineCodec {
 public:
  virtual ~LineCodec() = default;
  // Bytes this stage sends toward the wire when the line starts (negotiation).
  virtual void Start(std::string& toWire) { (void)toWire; }
  // Bytes from the wire side. Appends to toDoor what goes on toward the door, to toWire what
  // this stage answers by itself (telnet replies, ws pong/close), and sets events.
  virtual void FromWire(const unsigned char* p, std::size_t n, std::string& toDoor, std::string& toWire,
                        CodecEvents& events) = 0;
  // Bytes from the door side; appends what goes toward the wire.
  virtual void FromDoor(const unsigned char* p, std::size_t n, std::string& toWire) = 0;
  // The door hangs up: last bytes toward the wire (ws close frame); default none.
  virtual void Close(std::string& toWire) { (void)toWire; }
};

}  // namespace host

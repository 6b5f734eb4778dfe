/*
 * Sets up a fresh machine with a test line on COM1 for each serial test and records port accesses.
 * PortSpy lays itself over a range of ports and passes accesses on to the device below. CommTest
 * builds the machine from its fields, so a changed field takes effect only after Rebuild.
 */
#include "tests/kit/comm/comm_support.h"

#include <cstdio>
#include <ostream>

#include "pc/interrupts.h"

namespace commtest {

// A write of 41h to 3F8h with interrupts off prints as "W 03F8h 41h (cli)".
std::ostream& operator<<(std::ostream& os, const Access& a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %04Xh %02Xh%s", a.write ? "W" : "R", a.port, a.value,
                a.flagClear ? " (cli)" : "");
  return os << buf;
}

PortSpy::PortSpy(pc::Machine& m, uint16_t base, uint16_t count, pc::IoDevice* under)
    : m_(m), base_(base), under_(under) {
  m.io().Map(base, count, this);
}

// Uses the machine, so a spy must be gone before Rebuild destroys it.
PortSpy::~PortSpy() { m_.io().Unmap(this); }

uint8_t PortSpy::IoRead(uint16_t offset) {
  // With no device below, a read gives FFh.
  uint8_t v = under_ ? under_->IoRead(offset) : 0xFF;
  accesses.push_back({static_cast<uint16_t>(base_ + offset), false, v, !m_.interrupts().Enabled()});
  return v;
}

void PortSpy::IoWrite(uint16_t offset, uint8_t value) {
  accesses.push_back({static_cast<uint16_t>(base_ + offset), true, value, !m_.interrupts().Enabled()});
  if (under_) under_->IoWrite(offset, value);
}

int PortSpy::Count(uint16_t port, bool write) const {
  int n = 0;
  for (const Access& a : accesses) n += a.port == port && a.write == write;
  return n;
}

std::vector<uint8_t> PortSpy::Writes(uint16_t port) const {
  std::vector<uint8_t> v;
  for (const Access& a : accesses)
    if (a.port == port && a.write) v.push_back(a.value);
  return v;
}

CommTest::CommTest() {
  UartReset();
  NodeConfig = NodeConfigRecord{};
  Rebuild();
}

// The body runs before the members are destroyed, so the machine still exists during UartReset.
CommTest::~CommTest() {
  UartReset();
  NodeConfig = NodeConfigRecord{};
}

pc::MachineConfig CommTest::Config() {
  pc::MachineConfig c;
  c.com[0] = line;
  c.fossilLoaded = fossilLoaded;
  return c;
}

void CommTest::Rebuild() {
  // The old machine is destroyed before the new one is built, so two never exist together.
  m.reset();
  m = std::make_unique<pc::Machine>(Config());
}

std::array<pc::InterruptHandler, 256> CommTest::Vectors() {
  std::array<pc::InterruptHandler, 256> v{};
  for (int i = 0; i < 256; ++i) v[static_cast<std::size_t>(i)] = pc::GetIntVec(static_cast<uint8_t>(i));
  return v;
}

void CommTest::UartNode(int32_t speed) {
  NodeConfig.ComDriver = 2;
  NodeConfig.ComPort = 1;
  NodeConfig.ComSpeed = speed;
  NodeConfig.ComDataBits = 8;
  NodeConfig.ComParity = 'N';
  NodeConfig.ComStopBits = 1;
}

void CommTest::FossilNode(int32_t speed) {
  UartNode(speed);
  NodeConfig.ComDriver = 1;
}

void CommTest::OpenCom1(int32_t speed, uint8_t data, uint8_t parity, uint8_t stop) {
  UartOpen(1, speed, 0, 0, 0, data, parity, stop);
}

}  // namespace commtest

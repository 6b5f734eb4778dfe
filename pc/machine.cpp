/*
 * Builds the PC from its configuration, makes it the current machine and takes it apart again. The
 * constructor first sets the process-wide pointers to machine, bus and CPU, then wires the
 * interrupt controller, the serial cards and the BIOS devices, whose services Intr finds by
 * interrupt number. The waits at the end hand control to the idler and take waiting interrupts
 * around it. The free functions work on the current machine, so most of them need one to exist.
 */
#include "pc/machine.h"

#include <chrono>
#include <set>
#include <stdexcept>

#include "pc/bios_functions.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/interrupts.h"
#include "pc/keyboard.h"
#include "pc/line.h"
#include "pc/pic8259.h"
#include "pc/serial_bios.h"
#include "pc/uart8250.h"
#include "pc/video.h"

namespace pc {

namespace {
Machine* g_current = nullptr;
bool g_terminate = false;
MachineDefaults g_defaults = nullptr;
}  // namespace

void SetMachineDefaults(MachineDefaults fill) { g_defaults = fill; }

// The bus and the PIC's request lines, for the UART cards.
class Machine::Slot final : public UartSlot {
 public:
  Slot(IoBus& io, Pic8259& pic) : io_(io), pic_(pic) {}
  void Place(Uart8250& uart) override {
    // A card placed before may have moved: without the unmap its old ports would go on answering,
    // since Map only adds a range.
    if (!placed_.insert(&uart).second) io_.Unmap(&uart);
    io_.Map(uart.Base(), uart::kPorts, &uart);
    const int irq = uart.Irq();
    // A line outside the first controller's 0..7 is wired nowhere.
    uart.ConnectIrq(irq >= 0 && irq < 8 ? &pic_.Line(irq) : nullptr);
  }
  void Remove(Uart8250& uart) override {
    if (placed_.erase(&uart)) io_.Unmap(&uart);
    uart.ConnectIrq(nullptr);
  }

 private:
  IoBus& io_;
  Pic8259& pic_;
  std::set<Uart8250*> placed_;
};

Machine::Machine(MachineConfig config) : config_(std::move(config)) {
  if (!config_.clock || !config_.idler) {
    // The defaults run when either part is missing. A throw below leaves the current machine as it
    // was, because the global pointers are set only afterwards.
    if (MachineDefaults fill = g_defaults) fill(config_);
    if (!config_.clock || !config_.idler) throw std::invalid_argument("a machine needs a clock and an idler");
  }
  g_current = this;
  detail::g_currentBus = &io_;
  interrupts_ = std::make_unique<Interrupts>();
  detail::g_currentCpu = interrupts_.get();
  pic_ = std::make_unique<Pic8259>(*interrupts_);
  interrupts_->SetController(pic_.get());
  slot_ = std::make_unique<Slot>(io_, *pic_);
  {
    // The board's ports appear at once, each page of the bus built once.
    IoBus::Batch batch(io_);
    // The batch must close before the lines are attached: bytes offered there can start a handler
    // that reads these ports, and until then the bus shows them unmapped.
    io_.Map(Pic8259::kCommandPort, 2, pic_.get());
    for (std::size_t i = 0; i < uarts_.size(); ++i) {
      uarts_[i] = std::make_unique<Uart8250>(uart::kComBase[i], uart::kComIrq[i], config_.com[i]);
      uarts_[i]->PlugInto(*slot_);
    }
  }
  // Last, as PlugIn does: bytes that came before the port existed go in now.
  for (auto& card : uarts_)
    if (LineEnd* line = card->Line()) line->Attach(card.get(), &idler());
  serial_ = std::make_unique<SerialBios>(config_.com, config_.fossilLoaded, clock(), idler());
  video_ = std::make_unique<Video>(memory_, config_.adapterRows);
  console_ = std::make_unique<Console>(video_->Rows());
  keyboard_ = std::make_unique<Keyboard>(memory_, idler());
  dos_ = std::make_unique<Dos>(config_.heapBytes);
  SetService(bios::kVideoInt, [video = video_.get()](Registers& r) { video->Int10(r); });
  SetService(bios::kSerialInt, [serial = serial_.get()](Registers& r) { serial->Int14(r); });
  SetService(bios::kKeyboardInt, [keyboard = keyboard_.get()](Registers& r) { keyboard->Int16(r); });
}

Machine::~Machine() {
  // Devices first: a line end may outlive the machine.
  dos_.reset();
  keyboard_.reset();
  console_.reset();
  video_.reset();
  serial_.reset();
  for (auto& u : uarts_) u.reset();
  slot_.reset();
  // The bus and the CPU hold plain pointers to the controller, so both let go of it before it is
  // freed.
  io_.Unmap(pic_.get());
  interrupts_->SetController(nullptr);
  pic_.reset();
  interrupts_.reset();
  // A machine made later has taken over the pointers and keeps them. An earlier one is not made
  // current again.
  if (g_current == this) {
    g_current = nullptr;
    detail::g_currentBus = nullptr;
    detail::g_currentCpu = nullptr;
  }
}

void Machine::PlugIn(Uart8250& card) {
  card.PlugInto(*slot_);
  // Last: bytes that came before the port existed go in now.
  if (LineEnd* line = card.Line()) line->Attach(&card, &idler());
}

Machine::Service Machine::GetService(uint8_t number) const {
  const uint16_t slot = serviceSlot_[number];
  return slot ? services_[slot - 1u] : Service();
}

void Machine::SetService(uint8_t number, Service service) {
  // The slot is the index in services_ plus one, and 0 means none was set: the first service
  // stored gets slot 1 and lies at index 0. Setting a number again reuses its slot.
  uint16_t& slot = serviceSlot_[number];
  if (slot) {
    services_[slot - 1u] = std::move(service);
    return;
  }
  services_.push_back(std::move(service));
  slot = static_cast<uint16_t>(services_.size());
}

void Machine::Intr(uint8_t number, Registers& regs) {
  idler().Look();
  if (const uint16_t slot = serviceSlot_[number])
    if (const Service& service = services_[slot - 1u]) service(regs);
}

void Idler::Sleep(uint32_t ms) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds(ms);
  for (auto now = steady_clock::now(); now < deadline; now = steady_clock::now()) {
    // Idle may return early, so each round waits only for the rest. Less than a millisecond
    // truncates to 0 and is passed as 1.
    const auto left = duration_cast<milliseconds>(deadline - now).count();
    TakeWaitingInterrupts();
    Idle(static_cast<uint32_t>(left > 0 ? left : 1));
  }
  TakeWaitingInterrupts();
}

Machine& Current() { return *g_current; }
bool HasCurrent() { return g_current != nullptr; }

void Intr(uint8_t number, Registers& regs) { Current().Intr(number, regs); }

void PcIdle(uint32_t untilMs) {
  // What waited comes in before the wait; what the wait brings, during it.
  TakeWaitingInterrupts();
  Current().idler().Idle(untilMs);
  TakeWaitingInterrupts();
}
void PcIdle() { PcIdle(kIdleSliceMs); }

uint32_t MsUntilNextMinute(const DateTime& now) {
  // At 59 s and 250 ms this is 59250, which leaves 750. A second of 60 would make the unsigned
  // subtraction give 0 or wrap, so it gives 1.
  const uint32_t into = now.second * 1000u + now.millisecond;
  return into < 60000 ? 60000 - into : 1;
}

void RequestTermination() {
  // Set before the wake, so that a woken wait finds it. It belongs to the process, not the
  // machine, and stays set until cleared.
  g_terminate = true;
  if (g_current) g_current->idler().Wake();
}
bool TerminationRequested() { return g_terminate; }
void ClearTerminationRequest() { g_terminate = false; }

}  // namespace pc

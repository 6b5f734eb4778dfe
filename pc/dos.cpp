#include "pc/dos.h"

#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/heap.h"
#include "pc/path_map.h"

namespace pc {

struct Dos::State {
  explicit State(std::size_t heapBytes) : heap(heapBytes) {}
  uint8_t fileMode = 2;
  std::vector<void (*)()> runErrorHooks;
  Heap heap;
  uint16_t speakerHertz = 0;
  PathCache paths;
};

Dos::Dos(std::size_t heapBytes) : state_(std::make_unique<State>(heapBytes)) {}
Dos::~Dos() = default;

namespace {
Dos::State& St() { return Current().dos().state(); }
}  // namespace

PathCache& MachinePathCache() { return St().paths; }

// Program end.

void Halt(int code, std::string_view reason) { throw ProgramEnd{code, false, std::string(reason)}; }

void RunError(int code) {
  if (HasCurrent()) {
    // A hook is taken off the list before it runs, so that a hook which
    // itself fails does not run again.
    auto& hooks = St().runErrorHooks;
    while (!hooks.empty()) {
      auto hook = hooks.front();
      hooks.erase(hooks.begin());
      hook();
    }
    try {
      // A line of its own, also when the error cut a line short: the message
      // stays readable on the screen the program leaves behind.
      if (crt::WhereX() != 1) crt::WriteLn();
      crt::WriteLn("Runtime error " + std::to_string(code));
    } catch (const ProgramEnd&) {
      // The console failing as well changes nothing: the first error is the one reported.
    }
  }
  throw ProgramEnd{code, true};
}

void Check(uint16_t error) {
  if (error != 0) RunError(error);
}

void AddRunErrorHook(void (*hook)()) {
  auto& hooks = St().runErrorHooks;
  for (auto h : hooks)
    if (h == hook) return;
  hooks.push_back(hook);
}

void ClearRunErrorHooks() { St().runErrorHooks.clear(); }

uint8_t GetFileMode() { return St().fileMode; }
void SetFileMode(uint8_t mode) { St().fileMode = mode; }

// Environment and command line.

const std::pair<const std::string, std::string>* FindEnv(const std::map<std::string, std::string>& env,
                                                         std::string_view name) {
  auto it = env.find(std::string(name));
  if (it != env.end()) return &*it;
  // DOS keeps names in upper case and finds them whatever the case asked.
  for (const auto& entry : env)
    if (SameDosName(entry.first, name)) return &entry;
  return nullptr;
}

std::string GetEnv(std::string_view name) {
  const auto* found = FindEnv(Current().config().env, name);
  return found ? found->second : std::string();
}

int ParamCount() {
  const auto& args = Current().config().args;
  return args.empty() ? 0 : static_cast<int>(args.size() - 1);
}

std::string ParamStr(int i) {
  const auto& args = Current().config().args;
  if (i < 0 || static_cast<std::size_t>(i) >= args.size()) return {};
  return args[static_cast<std::size_t>(i)];
}

// Clock.

DateTime Now() {
  Machine& m = Current();
  m.idler().Look();
  return m.clock().Now();
}

void GetTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths) {
  DateTime t = Now();
  hour = t.hour;
  minute = t.minute;
  second = t.second;
  hundredths = t.hundredths;
}

void GetDate(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek) {
  DateTime t = Now();
  year = t.year;
  month = t.month;
  day = t.day;
  dayOfWeek = t.dayOfWeek;
}

void Delay(uint32_t ms) { Current().idler().Sleep(ms); }

void Sound(uint16_t hertz) { St().speakerHertz = hertz; }
void NoSound() { St().speakerHertz = 0; }
uint16_t SpeakerHertz() { return St().speakerHertz; }

// Heap.

void* GetMem(std::size_t bytes) {
  void* p = St().heap.Allocate(bytes);
  if (!p) RunError(kErrOutOfMemory);
  return p;
}

void FreeMem(void* p, std::size_t bytes) {
  if (!p) return;
  if (!St().heap.Release(p, bytes)) RunError(kErrInvalidPointer);
}

std::size_t MemAvail() { return St().heap.FreeBytes(); }
std::size_t MaxAvail() { return St().heap.LargestFree(); }

}  // namespace pc

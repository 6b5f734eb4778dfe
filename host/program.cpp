#include "host/program.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "host/host_log.h"
#include "host/idler.h"
#include "host/node_run.h"
#include "host/settings.h"
#include "host/sysop_console.h"
#include "host/tty_raw.h"
#include "host/waiting_room.h"
#include "host/watch_server.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/file_replace.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/uart8250.h"
#include "pc/video.h"
#include "host/line_factory.h"

extern char** environ;

namespace host {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The handlers only write to the descriptors the door's waits watch: they
// may run before main, and on any thread.
void OnTerminate(int) { LinesTerminationFromSignal(); }

void OnHangUp(int) { LinesHangUpFromSignal(); }

// The sysop's terminal changed size: the console looks at its next idle.
void OnResize(int) { HostIdler::WakeFromSignal(); }

// What the door made that must not outlive a crash; filled before the crash,
// read by the handler, so lock-free atomics only.
constexpr int kMaxCrashHooks = 8;
std::atomic<void (*)()> gCrashHooks[kMaxCrashHooks];
std::atomic<int> gCrashHookCount{0};

// The handler's own stack: a stack overflow leaves none to run on. Placed
// past the program's other zeroed data (.lbss follows .bss), so that the
// small variables on either side of it share pages a start touches anyway.
constexpr std::size_t kAltStackBytes = 64 * 1024;
alignas(16) __attribute__((section(".lbss"))) char gAltStack[kAltStackBytes];

void OnFatal(int sig) {
  // Give the terminal back and remove what the door made, then die of the
  // same signal: the parent's wait sees a crash (a shell says 128 + signal),
  // not an exit code the door could have chosen, and a core dump stays
  // possible.
  EmergencyRestoreTerminal();
  for (int i = std::min(gCrashHookCount.load(), kMaxCrashHooks) - 1; i >= 0; --i)
    if (void (*hook)() = gCrashHooks[i].load()) hook();
  signal(sig, SIG_DFL);
  raise(sig);  // blocked in here: delivered as the handler returns
}

void InstallFatalHandler() {
  stack_t ss{};
  ss.ss_sp = gAltStack;
  ss.ss_size = kAltStackBytes;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = OnFatal;
  sa.sa_flags = SA_ONSTACK;
  // One crash at a time: a second fatal signal waits until the first is done.
  sigemptyset(&sa.sa_mask);
  for (int s : kFatalSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kFatalSignals) sigaction(s, &sa, nullptr);
}

void InstallSignals() {
  MakeSignalFds();
  signal(SIGPIPE, SIG_IGN);
  // A full disk is reported as a write error, not by killing the door.
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnTerminate;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = OnHangUp;
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, nullptr);
  InstallFatalHandler();
}

// The handlers go in before anything else of the process runs: the
// executable's preinit entries come before the libraries' initialisers and
// the program's own, so a hang-up or SIGTERM that arrives while the door is
// still starting finds them. (Before this entry only the kernel's exec and
// the dynamic loader run.)
bool gSignalsInstalledFirst = false;
void InstallSignalsFirst(int, char**, char**) {
  InstallSignals();
  gSignalsInstalledFirst = true;
}
__attribute__((section(".preinit_array"), used)) void (*const kInstallSignalsFirst)(int, char**, char**) =
    InstallSignalsFirst;

// A hang-up or termination request before the door's own start: there is
// nothing to end in order, and nothing has been written yet.
bool EndedBeforeStart() {
  const bool hungUp = LinesHungUpBySignal();  // takes what the signals brought
  return hungUp || pc::TerminationRequested();
}

std::map<std::string, std::string> Environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env.emplace(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
  }
  return env;
}

// DOOR_SCREEN_DUMP: the text video memory, 80 x rows x 2 bytes, nothing else.
void DumpScreen(const std::string& path) {
  if (path.empty()) return;
  pc::VideoState v = pc::CurrentVideoState();
  // POSIX calls, not a stream: the program links none of the C++ streams and
  // their locales, which would be set up and relocated at every start.
  // A file is replaced whole, so that a reader never finds half a screen;
  // a device or a pipe is written as it is.
  pc::Replacement aside;
  int fd = pc::OpenReplacement(path, true, aside);
  if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const auto* p = reinterpret_cast<const char*>(pc::MemPtr(v.segment, 0));
  std::size_t left = static_cast<std::size_t>(pc::kColumns) * v.rows * 2;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  pc::FinishReplacement(aside, left == 0 && closed);
}

}  // namespace

bool AtCrash(void (*hook)()) {
  const int slot = gCrashHookCount.fetch_add(1);
  if (slot >= kMaxCrashHooks) return false;
  gCrashHooks[slot].store(hook);
  return true;
}

int RunProgram(int argc, char** argv, void (*door)()) {
  if (int code = AnswerInfoOption(argc, argv); code >= 0) return code;
  // In place should a linker have dropped the preinit entry.
  if (!gSignalsInstalledFirst) InstallSignals();
  // A serial device's modem watch is the only other thread and allocates
  // little: one heap for all saves it an arena of its own.
  mallopt(M_ARENA_MAX, 1);
  if (EndedBeforeStart()) return 0;
  pc::MachineConfig config;
  for (int i = 0; i < argc; ++i) config.args.emplace_back(argv[i]);
  config.env = Environment();
  if (char* cwd = getcwd(nullptr, 0)) {
    config.workDir = cwd;
    std::free(cwd);
  }
  // The node taken for the whole run; with a drop file, the board's part
  // played: from here on the command line and settings are the node's.
  std::unique_ptr<NodeRun> nodeRun;
  if (int refused = StartNodeRun(config.args, config.env, config.workDir, nodeRun); refused >= 0) return refused;
  Settings settings;
  if (!StartHostSide(config.env, config.args, config.workDir, settings)) return 1;
  config.drives = settings.drives;
  if (nodeRun) {
    for (const std::string& note : nodeRun->notes) HostLog(note);
    for (const std::string& w : nodeRun->warnings) HostLog("warning: " + w);
  }
  config.clock = std::make_shared<pc::HostClock>();
  auto idler = std::make_shared<HostIdler>();
  config.idler = idler;
  config.fossilLoaded = settings.fossil;

  // The lines first; a tcp: or listen: line only listens yet, and waits for
  // its caller once the sysop's screen and the watchers are there.
  std::string lineError;
  bool stdioCarriesCaller = false;
  std::vector<WaitingLine> waiting;
  for (int n = 1; n <= 8 && lineError.empty(); ++n) {
    const std::string& value = settings.com[static_cast<std::size_t>(n - 1)];
    if (value.empty()) continue;
    const std::string name = "DOOR_COM" + std::to_string(n);
    if (value.rfind("stdio", 0) == 0) stdioCarriesCaller = true;
    std::string error;
    std::unique_ptr<CallerWait> wait;
    auto line = OpenLineEnd(value, error, &wait);
    if (wait) {
      waiting.push_back({n, name + "=" + value, std::move(wait)});
      continue;
    }
    if (!line) {
      lineError = name + "=" + value + ": " + error;
      continue;
    }
    AttachLineToIdler(line, idler);
    config.com[static_cast<std::size_t>(n - 1)] = line;
  }

  std::string consoleError;
  std::unique_ptr<SysopConsole> console =
      MakeSysopConsole(settings.console, stdioCarriesCaller, consoleError);
  if (!console) {
    LogStartupProblem("DOOR_CONSOLE: " + consoleError);
    HostLogClose();
    GiveTerminalsBack();
    return 1;
  }
  config.adapterRows = console->AdapterRows();

  // DOOR_WATCH: the local screen and keys for watchers; the door runs on
  // without them when the socket cannot be had.
  std::unique_ptr<WatchServer> watch;
  if (const std::string& path = settings.watch; !path.empty()) {
    std::string error;
    watch = WatchServer::Open(path, error);
    // Urgent when refused: the sysop looking for the node's screen must learn why.
    if (watch) HostLog("DOOR_WATCH: watchers at " + path);
    else HostLogUrgent("DOOR_WATCH: " + error);
    static bool hooked = false;  // once per process; the hook does nothing without a socket
    if (watch && !hooked) hooked = AtCrash(RemoveWatchSocket);
  }

  if (!waiting.empty() && lineError.empty()) {
    WaitResult w = WaitForCallers(config, waiting, *idler, *console, watch.get());
    if (w.end == WaitResult::kStopped) {
      // Nobody called: the node was stopped, it did not fail.
      LogEnd({0, false, "stopped before a caller: " + w.why});
      DumpScreen(settings.screenDump);
      console->Restore(*w.machine);
      w.machine.reset();
      watch.reset();
      HostLogClose();
      GiveTerminalsBack();
      return 0;
    }
    if (w.end == WaitResult::kFailed) lineError = w.why;
    for (WaitingLine& l : waiting) {
      if (!l.wait->Came()) continue;
      std::shared_ptr<HostLine> line = l.wait->TakeLine();
      AttachLineToIdler(line, idler);
      config.com[static_cast<std::size_t>(l.com - 1)] = line;
    }
    waiting.clear();
  }

  pc::ProgramEnd ended{0, false, {}};
  {
    pc::Machine machine(std::move(config));
    idler->Add(console.get());
    console->Attach(machine);
    if (watch) {
      watch->Attach(machine);
      idler->Add(watch.get());
    }
    // DOOR_COMn_UART: a UART at a non-standard base and IRQ.
    for (int n = 1; n <= 8; ++n)
      if (const auto& place = settings.uart[static_cast<std::size_t>(n - 1)]) machine.uart(n).MapAt(place->base, place->irq);
    try {
      if (!lineError.empty()) {
        pc::crt::WriteLn("\xFE " + lineError);
        pc::Halt(1);
      }
      // From here on the door's supervision ends it in order.
      if (!EndedBeforeStart()) door();
    } catch (pc::ProgramEnd& end) {
      ended = std::move(end);
    }
    // The last bytes and the last screen get out before anything closes.
    idler->RunParticipants();
    if (!lineError.empty()) LogStartupProblem(lineError);
    if (nodeRun) nodeRun->End();
    LogEnd(ended);
    DumpScreen(settings.screenDump);
    console->Restore(machine);
    idler->Remove(console.get());
    if (watch) idler->Remove(watch.get());
    watch.reset();  // closes the watchers, removes the socket
  }
  HostLogClose();
  // The lines are gone: a terminal they were on is the board's again.
  GiveTerminalsBack();
  return ended.code;
}

}  // namespace host

// morvante-watch: a door's local screen in this terminal, and this
// terminal's keys on its local keyboard, over the door's watch socket
// (DOOR_WATCH). --dump prints the screen once and ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/curses_screen.h"
#include "host/screen_render.h"
#include "host/terminal_keys.h"
#include "host/watch_protocol.h"

namespace {

namespace watch = host::watch;
using Clock = std::chrono::steady_clock;

// A control key clears the top three bits of its character: ']' is 0x5D, and 0x5D & 0x1F is 0x1D.
constexpr uint8_t kDetachByte = 0x1D;  // Ctrl-]
const char kDetachName[] = "Ctrl-]";

// The door ended, or dropped this watcher (one that stopped reading).
const char kClosed[] = "the door closed the connection";

// Set in the signal handler and read by Watch's loop. The handler does nothing more, because a
// signal may arrive in the middle of a screen update; the terminal is restored on the normal way
// out.
volatile sig_atomic_t gStop = 0;
void OnStop(int) { gStop = 1; }

// Returns the exit code for a bad command line, so main can return the call directly; --help drops
// the 2 and returns 0.
int Usage() {
  std::fprintf(stderr,
               "usage: morvante-watch [--read-only] PATH\n"
               "       morvante-watch --dump [--ansi] PATH\n"
               "       morvante-watch --help | --version\n"
               "Shows the local screen of the door listening at PATH (its DOOR_WATCH) and\n"
               "sends this terminal's keys to it; %s detaches. --dump prints the screen\n"
               "as text (--ansi: with its colours) and ends.\n",
               kDetachName);
  return 2;
}

// A stream socket may take only part of a message, so this goes on from the first unsent byte: if
// send takes 3 of 10 bytes, the next call offers the other 7. MSG_NOSIGNAL turns a closed peer
// into a false return instead of a SIGPIPE.
bool SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The door's side of the conversation: its hello, then frames.
class DoorStream {
 public:
  explicit DoorStream(int fd) : fd_(fd) {}
  enum class State { kOpen, kEnded, kBad };
  // Reads what is there (waiting for it when block); a frame that came is in
  // frame, and fresh tells so.
  State Read(bool block) {
    char buf[16384];
    ssize_t n = recv(fd_, buf, sizeof buf, block ? 0 : MSG_DONTWAIT);
    // Nothing to read yet, or a signal came first: neither ends the stream, and the caller simply
    // calls again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return State::kOpen;
    if (n <= 0) return State::kEnded;
    reader_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    uint8_t type;
    std::string p;
    // One recv may hold part of a message or several. All complete ones are taken here; when two
    // frames arrive together, the later overwrites the earlier in frame and only that one is seen.
    for (;;) {
      auto next = reader_.Take(type, p);
      if (next == watch::MessageReader::Next::kNone) return State::kOpen;
      if (next == watch::MessageReader::Next::kBad) return Bad("a message too long");
      // Until the hello has come, only a refusal or a hello is accepted. The size check must stay
      // ahead of p[0], which is the version byte; the cast keeps a value such as 0x80 from turning
      // negative where char is signed.
      if (!greeted_) {
        if (type == watch::kRefusal) return Bad("the door refused this watcher: " + p);
        if (type != watch::kHello || p.size() < 1) return Bad("no greeting");
        if (static_cast<uint8_t>(p[0]) != watch::kVersion)
          return Bad("protocol version " + std::to_string(static_cast<uint8_t>(p[0])) + ", this watcher speaks " +
                     std::to_string(watch::kVersion));
        greeted_ = true;
      } else if (type == watch::kFrame) {
        if (!watch::DecodeFrame(p, frame)) return Bad("a frame it cannot read");
        // Only set here; a caller that wants to notice the next frame has to clear it.
        fresh = true;
      }
      // Other types are for later versions to add: skipped.
    }
  }
  std::string problem;
  host::ScreenImage frame;
  bool fresh = false;

 private:
  State Bad(std::string why) {
    problem = std::move(why);
    return State::kBad;
  }
  int fd_;
  watch::MessageReader reader_{watch::kMaxFramePayload};
  bool greeted_ = false;
};

// Returns a connected socket, which the caller closes, or -1 after printing the reason.
int Connect(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path must be shorter than sun_path, so that the zeroed struct still ends it with a NUL
  // after the memcpy.
  if (path.size() >= sizeof a.sun_path) {
    std::fprintf(stderr, "morvante-watch: %s: path too long for a socket\n", path.c_str());
    return -1;
  }
  std::memcpy(a.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    std::fprintf(stderr, "morvante-watch: %s: %s (is a door watched there?)\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

int Dump(int fd, bool ansi) {
  DoorStream door(fd);
  // A door that refuses this user closes before its hello: the send may
  // fail, or the read end at once.
  const bool sent = SendAll(fd, watch::HelloMessage(watch::kReadOnly));
  while (!door.fresh) {
    auto state = door.Read(true);
    if (state == DoorStream::State::kBad) {
      std::fprintf(stderr, "morvante-watch: the door sent %s\n", door.problem.c_str());
      return 1;
    }
    // A failed send is acted on only after one Read, so a refusal already waiting in the socket is
    // reported with its own reason.
    if (state == DoorStream::State::kEnded || !sent) {
      std::fprintf(stderr, "morvante-watch: %s before its screen came\n", kClosed);
      return 1;
    }
  }
  // Video memory's text, also while the local screen is blanked.
  std::string text = host::ScreenText(door.frame, door.frame.state.rows, "\n", ansi);
  // Output is buffered, so a full disk may show only at the flush; both must succeed for exit code
  // 0.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

int Watch(int fd, const std::string& path, bool readOnly) {
  const char* term = std::getenv("TERM");
  if (!term || !*term) {
    std::fprintf(stderr, "morvante-watch: TERM is not set\n");
    return 1;
  }
  // The controlling terminal is opened directly, so redirected standard input or output does not
  // matter. Its settings are saved before the screen starts, to be put back at the end.
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios saved;
  if (tty < 0 || tcgetattr(tty, &saved) != 0) {
    std::fprintf(stderr, "morvante-watch: needs a terminal (--dump prints the screen without one)\n");
    return 1;
  }
  if (!SendAll(fd, watch::HelloMessage(readOnly ? watch::kReadOnly : 0))) {
    std::fprintf(stderr, "morvante-watch: %s\n", kClosed);
    return 1;
  }
  // Installed before the screen starts, so that a signal from then on ends the loop and the
  // terminal is still restored.
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnStop;
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  host::CursesScreen screen;
  if (!screen.Start(tty, term)) {
    std::fprintf(stderr, "morvante-watch: cannot use the terminal (TERM=%s)\n", term);
    return 1;
  }
  const std::string note = std::string(" Watching ") + path + (readOnly ? " (read only)" : "") + " - " + kDetachName +
                           " detaches ";
  // Over the PC's screen the note stays a few seconds; below it, always.
  const auto noteUntil = Clock::now() + std::chrono::seconds(3);
  host::TerminalKeyReader keys(tty);
  DoorStream door(fd);
  // Empty while the loop should run; afterwards it is both the closing message and the source of
  // the exit code.
  std::string end;
  bool shown = false, noteShown = false;
  auto lastSize = Clock::now();
  while (end.empty()) {
    if (gStop) {
      end = "stopped; the door runs on";
      break;
    }
    const bool noteWanted = screen.Lines() > door.frame.state.rows || Clock::now() < noteUntil;
    // Redraws for a new frame, or when the note has to appear or vanish. shown keeps the latter
    // from drawing before any frame has come.
    if (door.fresh || (shown && noteWanted != noteShown)) {
      if (!door.frame.cells.empty()) {
        screen.Draw(door.frame, noteWanted ? note : "");
        shown = true;
        noteShown = noteWanted;
      }
      door.fresh = false;
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {tty, POLLIN, 0}};
    // Even with no input the loop wakes every 250 ms, for the note's expiry and the size check.
    const int timeout = keys.Waiting() ? host::kEscTimeoutMs : 250;
    if (poll(p, 2, timeout) < 0 && errno != EINTR) {
      end = std::string("poll: ") + std::strerror(errno);
      break;
    }
    // Any event counts, hangup and error included, since the Read then reports the end. After an
    // interrupted poll revents is still 0 and the loop goes round to gStop.
    if (p[0].revents) {
      auto state = door.Read(false);
      if (state == DoorStream::State::kEnded) end = kClosed;
      if (state == DoorStream::State::kBad) end = "the door sent " + door.problem;
    }
    std::vector<host::PcKey> pressed;
    // Called on every pass, also after a timeout, not just when poll reports the terminal
    // readable.
    if (!keys.Read(pressed)) end = "the terminal has gone";
    for (const host::PcKey& k : pressed) {
      // Tested before readOnly, so detaching works in both modes; keys after it in the same batch
      // are dropped.
      if (k.ch == kDetachByte && k.scan == 0) {
        end = "detached; the door runs on";
        break;
      }
      if (!readOnly && !SendAll(fd, watch::KeyMessage(k))) {
        end = kClosed;
        break;
      }
    }
    if (Clock::now() - lastSize >= std::chrono::milliseconds(250)) {
      lastSize = Clock::now();
      // A size change marks the last frame as fresh, which makes the next pass redraw it without
      // waiting for the door.
      if (screen.FollowSize()) door.fresh = !door.frame.cells.empty();
    }
  }
  // The screen ends first, then the saved settings return, and only then is the message printed,
  // on the ordinary terminal.
  screen.End();
  tcsetattr(tty, TCSADRAIN, &saved);
  close(tty);
  std::fprintf(stderr, "morvante-watch: %s\n", end.c_str());
  // The exit code hangs on how the message begins, so rewording one can change it. Detaching, a
  // stop signal and a door that closed all give 0.
  return end.rfind("the door sent", 0) == 0 || end.rfind("poll", 0) == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool dump = false, ansi = false, readOnly = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dump") dump = true;
    else if (a == "--ansi") ansi = true;
    else if (a == "--read-only") readOnly = true;
    else if (a == "--help" || a == "-h") return Usage(), 0;
    else if (a == "--version" && argc == 2) return std::printf("morvante-watch %s\n", MORVANTE_VERSION), 0;
    else if (!a.empty() && a[0] == '-') return Usage();
    else if (path.empty()) path = a;
    else return Usage();
  }
  // --ansi means something only with --dump. --read-only is accepted there but changes nothing, as
  // Dump always greets read-only.
  if (path.empty() || (ansi && !dump)) return Usage();
  int fd = Connect(path);
  if (fd < 0) return 1;
  int code = dump ? Dump(fd, ansi) : Watch(fd, path, readOnly);
  close(fd);
  return code;
}

// The built door as a process on a temporary board: its standard streams, a
// telnet caller on loopback, and a terminal in a private tmux server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/bbs.h"

namespace e2e {

std::string BuildPath(const std::string& name);  // a program of the build dir

// A child process in a session of its own, with pipes on its standard
// streams. The destructor kills it (by its pid) if it still runs.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& workDir);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Write(const std::string& bytes);
  void CloseInput();
  // Reads standard output until `until` has appeared in everything read so
  // far (empty: until end of output), or the time is up. Gives all read.
  const std::string& ReadUntil(const std::string& until, std::chrono::milliseconds limit);
  const std::string& Output() const { return out_; }
  // The exit code, or -1 when it has not ended within the time.
  int Wait(std::chrono::milliseconds limit);
  std::string Errors();  // standard error, read after the end

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_ = -1;
  bool outEof_ = false;
  std::string out_;
  int status_ = -1;
};

// A port on 127.0.0.1 nobody listens on at the moment.
int FreePort();

// A telnet client over loopback, just enough of it: option requests are
// refused (the server's WILL ECHO, SGA and BINARY are accepted), IAC IAC is a
// data byte 255, and what is sent is doubled the same way.
class TelnetClient {
 public:
  // Connects, retrying while the door is still starting.
  bool Connect(int port, std::chrono::milliseconds limit);
  ~TelnetClient();
  void Send(const std::string& data);
  // Data bytes until `until` has appeared (empty: until the server closes).
  const std::string& ReadUntil(const std::string& until, std::chrono::milliseconds limit);
  bool Closed() const { return closed_; }
  const std::string& Data() const { return data_; }

 private:
  void Decode(const unsigned char* p, std::size_t n);
  int fd_ = -1;
  bool closed_ = false;
  std::string data_;
  std::string pending_;  // an IAC sequence split across reads
};

// A private tmux server with one 80x25 window running a shell command.
class Tmux {
 public:
  explicit Tmux(const std::string& command);
  ~Tmux();
  // The screen as text, one string per row.
  std::vector<std::string> Screen();
  void SendKeys(const std::vector<std::string>& keys);
  // Waits until a row contains text (or any row when row is 0).
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit, int row = 0);
  bool WaitGone(const std::string& text, std::chrono::milliseconds limit, int row);

 private:
  std::string Run(const std::vector<std::string>& args);
  std::string socket_;
};

// A board for the door on a temporary tree: node 1, caller ready, string
// table with the two prompts, and the environment to start the door on it.
struct Board {
  Board();
  void Write();
  std::map<std::string, std::string> Env(const std::map<std::string, std::string>& extra = {}) const;
  std::string WorkDir() const;

  fixtures::TempBbs bbs;
  NodeConfigRecord config;
  UserSessionRecord caller;
  std::vector<LastCallRecord> calls;
};

// HH:MM:SS of the host's clock now.
std::string TimeOfDayNow();

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace e2e

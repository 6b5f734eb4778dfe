/*
 * Runs child programs, polls conditions, reads files and draws random numbers for the tests. A
 * limit is turned once into an end on the steady clock, and RemainingMs gives what is left of it.
 * The seed is chosen once per process and mixed with a hash of a part's name, so a generator does
 * not depend on which others were made before it.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVANTE_SUPPORT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MORVANTE_SUPPORT_ASAN 1
#endif

namespace support {

namespace {

// Tests write to lines the door may have closed: an error, not a death.
const bool kPipeIgnored = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

uint64_t Fnv(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  // The unsigned char keeps bytes above 127 from being sign-extended, and the product wraps modulo
  // 2^64. std::hash may differ between libraries, which would spoil repeating a seed.
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

int RemainingMs(Clock::time_point end) {
  auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string BuildPath(const std::string& name) { return std::string(MORVANTE_BINARY_DIR) + "/" + name; }
std::string SourcePath(const std::string& name) { return std::string(MORVANTE_SOURCE_DIR) + "/" + name; }

bool Eventually(const std::function<bool()>& done, milliseconds limit) {
  auto end = Clock::now() + limit;
  for (;;) {
    // Tested before the clock, so the condition runs at least once even with a zero limit, and
    // once more after the last sleep.
    if (done()) return true;
    if (RemainingMs(end) == 0) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote added
    // and the word opened again: it's becomes 'it'\''s'.
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string RunCapture(const std::vector<std::string>& args) {
  int out[2];
  // Close-on-exec keeps the write end out of programs started by other threads, where a copy would
  // hold back the end of file.
  if (pipe2(out, O_CLOEXEC)) return {};
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // With its own write end open the parent would never read an end of file.
  close(out[1]);
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  // Only after the output is drained: a child blocked on a full pipe would never exit.
  waitpid(pid, nullptr, 0);
  return s;
}

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  // Base 0 takes prefixes as well: 0x10 is 16 and 010 is 8.
  return std::strtol(v, nullptr, 0);
}

bool Sanitized() {
#ifdef MORVANTE_SUPPORT_ASAN
  return true;
#else
  return false;
#endif
}

uint64_t Seed() {
  static const uint64_t seed = [] {
    uint64_t s;
    const char* set = std::getenv("MORVANTE_FAULT_SEED");
    if (set && *set) {
      s = std::strtoull(set, nullptr, 0);
    } else {
      std::random_device rd;
      s = (uint64_t{rd()} << 32) ^ rd();
    }
    std::printf("[ seed ] seed %llu (MORVANTE_FAULT_SEED=%llu repeats this run)\n",
                static_cast<unsigned long long>(s), static_cast<unsigned long long>(s));
    std::fflush(stdout);
    return s;
  }();
  return seed;
}

std::mt19937_64 Rng(const std::string& part) { return std::mt19937_64(Seed() ^ Fnv(part)); }

void RunParallel(std::size_t jobs, std::size_t threads, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < std::max<std::size_t>(1, threads); ++t)
    pool.emplace_back([&] {
      // Each index is claimed atomically, so a job runs on one thread only and a slow one does not
      // hold up the rest.
      for (std::size_t i; (i = next++) < jobs;) job(i);
    });
  for (auto& t : pool) t.join();
}

}  // namespace support

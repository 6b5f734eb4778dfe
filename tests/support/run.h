// What every test that runs the built programs needs: where they are, waits
// bounded by a time, files read whole, and one seed for every random choice.
//
// A time limit here is a bound for a hang, never a measurement: pick it many
// times what the step takes on an idle machine, so that a loaded one passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/fixtures/description.h"

namespace support {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Milliseconds left until `end`, 0 once it has passed.
int RemainingMs(Clock::time_point end);

std::string BuildPath(const std::string& name);   // a program of this build
std::string SourcePath(const std::string& name);  // a file of the source tree

// Polls `done` every 20 ms until it holds (true) or the time is up (false).
bool Eventually(const std::function<bool()>& done, milliseconds limit);

std::string ReadFile(const std::string& path);  // empty when absent
using fixtures::TimeOfDayNow;                   // HH:MM:SS of the host's clock
std::string Quote(const std::string& s);        // a single word for sh
std::string TrimRight(std::string s);           // without trailing blanks

// Runs argv (searched on PATH) with standard input and error on /dev/null,
// and gives what it wrote on standard output once it has ended.
std::string RunCapture(const std::vector<std::string>& argv);

// A number from the environment, or the default.
long EnvNumber(const char* name, long fallback);

// Built with AddressSanitizer: the door runs several times slower, so tests
// choose smaller sizes.
bool Sanitized();
template <typename T>
T Scaled(T normal, T sanitized) {
  return Sanitized() ? sanitized : normal;
}

// The run's seed: MORVANTE_FAULT_SEED when set, else random; printed with
// the setting that repeats it on first use.
uint64_t Seed();
// A generator for one part of a test, derived from the seed and a name, so
// that adding a case elsewhere does not move this one's choices.
std::mt19937_64 Rng(const std::string& part);

// Runs job(0) .. job(jobs-1) on `threads` threads at once.
void RunParallel(std::size_t jobs, std::size_t threads, const std::function<void(std::size_t)>& job);

}  // namespace support

/*
 * Gives each DOS file test a temporary host directory and a machine with its drives mapped into
 * it. The helpers work on host paths directly, so a test can prepare and check files without the
 * DOS layer it is testing. SetUp makes the directories before the machine that uses them, and
 * TearDown drops the machine before the directory goes.
 */
#include "tests/pc/dos/dos_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace dostest {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dos-XXXXXX").string();
  // mkdtemp replaces the X's in the string's own buffer, so tmpl then holds the real name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& hostPath, const std::string& bytes) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& hostPath) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(hostPath.c_str(), &st) == 0;
}

void MakeDir(const std::string& hostPath) { std::filesystem::create_directories(hostPath); }

void DosTest::SetUp() {
  MakeDir(dir / "d");
  MakeDir(dir / "work");
  clock_ = std::make_shared<pc::TestClock>();
  pc::MachineConfig config;
  config.drives = {{'C', dir.path()}, {'D', dir / "d"}};
  config.workDir = dir / "work";
  config.clock = clock_;
  machine = std::make_unique<pc::Machine>(std::move(config));
}

void DosTest::TearDown() { machine.reset(); }

}  // namespace dostest

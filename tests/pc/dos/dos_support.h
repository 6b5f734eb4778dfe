// A temporary directory and a machine whose drives point into it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pc/machine.h"
#include "tests/support/test_clock.h"

namespace dostest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

void WriteFile(const std::string& hostPath, const std::string& bytes);
std::string ReadFile(const std::string& hostPath);
bool Exists(const std::string& hostPath);
void MakeDir(const std::string& hostPath);

// Drive C is the temporary directory, D a directory "d" inside it; relative
// names are relative to "work" inside it.
class DosTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  pc::TestClock& clock() { return *clock_; }

  TempDir dir;
  std::shared_ptr<pc::TestClock> clock_;
  std::unique_ptr<pc::Machine> machine;
};

}  // namespace dostest

// make install's rules, run into a staging directory as DESTDIR does it: the
// door runs from there, the man page is the one of man/, the examples and
// the licence are where the README says.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/door.h"
#include "tests/fixtures/bbs.h"

namespace e2e {
namespace {

using namespace support;

// The three runs share one staging directory and depend on their order: the first fills it, the
// second starts the program from it, and the third unpacks its man page and compares that with the
// source.
TEST(Install, StagedTreeHoldsTheDoorItsManPageAndExamples) {
  fixtures::TempDir stage("morvante-stage");
  const std::string root = stage.path().string();
  // CMake puts DESTDIR in front of the prefix, so a file meant for /usr/bin lands in root +
  // "/usr/bin" and the host's own /usr stays untouched.
  Door install({.program = "/usr/bin/env",
               .args = {"cmake", "--install", MORVANTE_BINARY_DIR, "--prefix", "/usr"},
               .env = {{"DESTDIR", root}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}},
               .workDir = root,
               .line = LineKind::kPipes});
  // Fatal, because every later check reads what this run installed.
  ASSERT_EQ(install.Wait(seconds(60)), 0) << install.Errors();
  // Each path starts with a slash, so it can be appended to root as it is.
  for (const char* file : {"/usr/share/man/man1/morvante.1.gz", "/usr/share/doc/morvante/copyright",
                           "/usr/share/doc/morvante/README.md",
                           "/usr/share/doc/morvante/examples/systemd/morvante.socket",
                           "/usr/share/doc/morvante/examples/systemd/morvante@.service",
                           "/usr/share/doc/morvante/examples/inetd/morvante.inetd",
                           "/usr/share/doc/morvante/examples/tmux/morvante-node.sh"})
    EXPECT_TRUE(std::filesystem::is_regular_file(root + file)) << file;
  Door version({.program = root + "/usr/bin/morvante", .args = {"--version"}, .workDir = root,
                .line = LineKind::kPipes});
  ASSERT_TRUE(version.Connect());
  version.caller().ReadUntil("", seconds(10));
  // Searching backwards from position 0 can match only at the very start, so "morvante " further
  // into the output does not count.
  EXPECT_EQ(version.caller().Data().rfind("morvante ", 0), 0u) << version.caller().Data();
  EXPECT_EQ(version.Wait(seconds(10)), 0);
  // After -c and the script, sh takes the next two arguments as $0 and $1, so the paths need no
  // quoting of their own.
  Door page({.program = "/bin/sh",
             .args = {"-c", "gzip -dc \"$0\" | cmp - \"$1\"", root + "/usr/share/man/man1/morvante.1.gz",
                      SourcePath("man/morvante.1")},
             .env = {{"PATH", "/usr/bin:/bin"}},
             .workDir = root,
             .line = LineKind::kPipes});
  // A pipeline's exit status is that of its last command, here cmp: 0 only when the bytes are
  // identical.
  EXPECT_EQ(page.Wait(seconds(10)), 0) << page.Errors();
}

}  // namespace
}  // namespace e2e

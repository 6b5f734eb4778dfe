// make install's rules, run into a staging directory as DESTDIR does it: the
// door runs from there, the man page is the one of man/, the examples and
// the licence are where the README says.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/e2e_support.h"
#include "tests/fixtures/bbs.h"

namespace e2e {
namespace {

using std::chrono::seconds;

TEST(Install, StagedTreeHoldsTheDoorItsManPageAndExamples) {
  fixtures::TempDir stage("morvante-stage");
  const std::string root = stage.path().string();
  Process install({"/usr/bin/env", "cmake", "--install", MORVANTE_BINARY_DIR, "--prefix", "/usr"},
                  {{"DESTDIR", root}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}}, root);
  ASSERT_EQ(install.Wait(seconds(60)), 0) << install.Errors();
  for (const char* file : {"/usr/share/man/man1/morvante.1.gz", "/usr/share/doc/morvante/copyright",
                           "/usr/share/doc/morvante/README.md",
                           "/usr/share/doc/morvante/examples/systemd/morvante.socket",
                           "/usr/share/doc/morvante/examples/systemd/morvante@.service",
                           "/usr/share/doc/morvante/examples/inetd/morvante.inetd",
                           "/usr/share/doc/morvante/examples/tmux/morvante-node.sh"})
    EXPECT_TRUE(std::filesystem::is_regular_file(root + file)) << file;
  Process version({root + "/usr/bin/morvante", "--version"}, {}, root);
  EXPECT_EQ(version.ReadUntil("", seconds(10)).rfind("morvante ", 0), 0u);
  EXPECT_EQ(version.Wait(seconds(10)), 0);
  Process page({"/bin/sh", "-c", "gzip -dc \"$0\" | cmp - \"$1\"", root + "/usr/share/man/man1/morvante.1.gz",
                std::string(MORVANTE_SOURCE_DIR) + "/man/morvante.1"},
               {{"PATH", "/usr/bin:/bin"}}, root);
  EXPECT_EQ(page.Wait(seconds(10)), 0) << page.Errors();
}

}  // namespace
}  // namespace e2e

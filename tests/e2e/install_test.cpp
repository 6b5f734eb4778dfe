// make install's and make deb's rules: the tree installed into a staging
// directory as DESTDIR does it (the programs run from there, the man pages are
// those of man/, the examples, the licence and the sample board description
// are where the README says), the package cpack makes of this build (control
// files, conffile), and its maintainer scripts run for real on a copy of the
// host's /etc and /var in a mount namespace of their own.
// tests/package/fresh_machine.sh tries the package on a fresh Debian.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/fixtures/bbs.h"
#include "tests/support/door.h"

namespace e2e {
namespace {

using namespace support;
namespace fs = std::filesystem;

struct Ran {
  int code;
  std::string out, err;
};

// argv with pipes on its standard streams; what it wrote, once it ended.
// A program without a '/' is looked up on PATH.
Ran Exec(std::vector<std::string> argv, const std::string& workDir, milliseconds limit = seconds(60)) {
  std::string program = argv.front();
  if (program.find('/') == std::string::npos)
    program = "/usr/bin/env";
  else
    argv.erase(argv.begin());
  Door p({.program = program,
          .args = argv,
          .env = {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}},
          .workDir = workDir,
          .line = LineKind::kPipes});
  EXPECT_TRUE(p.Connect());
  p.caller().ReadUntil("", limit);
  const int code = p.Wait(limit);
  return {code, p.caller().Data(), p.Errors()};
}

// The package's conffiles, as packaging/conffiles names them for this build.
std::vector<std::string> Conffiles() {
  std::vector<std::string> paths;
  std::istringstream in(ReadFile(MORVANTE_BINARY_DIR "/packaging/conffiles"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) paths.push_back(line);
  return paths;
}

// The sample board description's place: the conffile of that name.
std::string ConffilePath() {
  for (const std::string& p : Conffiles())
    if (p.ends_with("/morvante/board.txt")) return p;
  return "(no board.txt among the conffiles)";
}

// The tree `cmake --install` stages, made once for the tests that look at it.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    static const Ran install = [] {
      return Exec({"/usr/bin/env", "DESTDIR=" + Root(), "cmake", "--install", MORVANTE_BINARY_DIR, "--prefix", "/usr"},
                  Root());
    }();
    ASSERT_EQ(install.code, 0) << install.out << install.err;
  }
  static std::string Root() {
    static fixtures::TempDir stage("morvante-stage");
    return stage.path().string();
  }
};

TEST_F(Install, StagedTreeHoldsProgramsManPagesExamplesAndBoardDescription) {
  ASSERT_EQ(ConffilePath().rfind("/", 0), 0u) << ConffilePath();
  std::vector<std::string> files = Conffiles();
  ASSERT_EQ(files.size(), 2u) << "the board description and the logs' rotation";
  for (const std::string& file : {"/usr/bin/morvante", "/usr/bin/morvante-watch", "/usr/bin/morvante-mkbbs",
        "/usr/share/man/man1/morvante-mkbbs.1.gz", "/usr/share/man/man1/morvante-watch.1.gz",
        "/usr/share/doc/morvante/copyright", "/usr/share/doc/morvante/README.md",
        "/usr/share/doc/morvante/examples/systemd/morvante.socket",
        "/usr/share/doc/morvante/examples/systemd/morvante@.service",
        "/usr/share/doc/morvante/examples/inetd/morvante.inetd",
        "/usr/share/doc/morvante/examples/tmux/morvante-node.sh",
        "/usr/share/doc/morvante/examples/board/guest-board.txt"})
    files.push_back(file);
  for (const std::string& file : files) EXPECT_TRUE(fs::is_regular_file(Root() + file)) << file;
  // The man pages installed are the ones of the sources.
  for (const char* page : {"morvante.1", "morvante-mkbbs.1"}) {
    Ran cmp = Exec({"/bin/sh", "-c", "gzip -dc \"$0\" | cmp - \"$1\"", Root() + "/usr/share/man/man1/" + page + ".gz",
                   SourcePath(std::string("man/") + page)},
                  Root(), seconds(10));
    EXPECT_EQ(cmp.code, 0) << page << ": " << cmp.out << cmp.err;
  }
}

TEST_F(Install, InstalledProgramsTellTheirVersion) {
  for (const std::string program : {"morvante", "morvante-watch"}) {
    Ran v = Exec({Root() + "/usr/bin/" + program, "--version"}, Root(), seconds(10));
    EXPECT_EQ(v.code, 0) << program;
    // "morvante 1.0.0": the name, a blank, the version, nothing else.
    EXPECT_EQ(v.out.rfind(program + " ", 0), 0u) << v.out;
    EXPECT_GT(v.out.size(), program.size() + 2) << v.out;
    EXPECT_EQ(v.out.find(' ', program.size() + 1), std::string::npos) << v.out;
  }
}

// The installed board maker takes both descriptions the package ships, and
// the guest board is the one the examples run on: a drop file, a callers list.
TEST_F(Install, InstalledBoardMakerTakesTheShippedDescriptions) {
  struct Case {
    std::string description;
    std::vector<std::string> writes;  // host paths under the target
  };
  const Case cases[] = {
      {ConffilePath(), {"var/lib/morvante/CONFIG.1", "var/lib/morvante/system/STRS1.1"}},
      {"/usr/share/doc/morvante/examples/board/guest-board.txt",
       {"TAVROX/CONFIG.1", "TAVROX/DATA/TAVDOOR.1", "TAVROX/DATA/LASTCALL.DAT", "DOORS/MORVANTE"}},
  };
  for (const Case& c : cases) {
    fixtures::TempDir target("morvante-board");
    Ran made = Exec({Root() + "/usr/bin/morvante-mkbbs", Root() + c.description, target.path().string()}, Root(),
                   seconds(20));
    ASSERT_EQ(made.code, 0) << c.description << ": " << made.err;
    for (const std::string& w : c.writes) EXPECT_TRUE(fs::exists(target.path() / w)) << c.description << ": " << w;
  }
}

// The package cpack makes of this build, taken apart with dpkg-deb.
TEST(Package, CarriesMaintainerScriptsConffileAndNoMadeUpHomepage) {
  if (RunCapture({"sh", "-c", "command -v cpack && command -v dpkg-deb && command -v dpkg-shlibdeps"}).empty())
    GTEST_SKIP() << "cpack, dpkg-deb or dpkg-shlibdeps missing (tools/install-deps.sh deb)";
  fixtures::TempDir out("morvante-deb");
  const std::string dir = out.path().string();
  Ran pack = Exec({"cpack", "-G", "DEB", "--config", MORVANTE_BINARY_DIR "/CPackConfig.cmake", "-B", dir}, dir,
                 seconds(240));
  ASSERT_EQ(pack.code, 0) << pack.out << pack.err;
  std::string deb;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty()) << pack.out;

  Ran control = Exec({"dpkg-deb", "-f", deb}, dir);
  EXPECT_EQ(control.out.find("Homepage:"), std::string::npos) << control.out;
  EXPECT_NE(control.out.find("Depends: passwd"), std::string::npos) << control.out;

  fixtures::TempDir extracted("morvante-deb-control");
  const std::string cdir = extracted.path().string();
  ASSERT_EQ(Exec({"dpkg-deb", "-e", deb, cdir}, dir).code, 0);
  for (const char* script : {"postinst", "postrm"}) {
    const fs::path p = extracted.path() / script;
    ASSERT_TRUE(fs::is_regular_file(p)) << script;
    EXPECT_NE(fs::status(p).permissions() & fs::perms::owner_exec, fs::perms::none) << script;
    EXPECT_EQ(ReadFile(p.string()), ReadFile(SourcePath(std::string("packaging/deb/") + script))) << script;
  }
  // The conffiles are listed, and the package holds them there.
  EXPECT_EQ(ReadFile(cdir + "/conffiles"), ReadFile(MORVANTE_BINARY_DIR "/packaging/conffiles"));
  Ran contents = Exec({"dpkg-deb", "-c", deb}, dir);
  for (const std::string& file : Conffiles())
    EXPECT_NE(contents.out.find(" ." + file + "\n"), std::string::npos) << file << "\n" << contents.out;
  EXPECT_NE(contents.out.find(" ./usr/bin/morvante-mkbbs\n"), std::string::npos) << contents.out;
}

// postinst and postrm as dpkg runs them, with the real useradd and userdel,
// on copies of /etc and /var bound over them in a mount namespace: nothing of
// the host changes. Each "show" prints what the test then holds.
TEST(MaintainerScripts, MakeTheUserOnceAndPurgeTakesItAndTheDirectories) {
  if (geteuid() != 0 || Exec({"unshare", "--mount", "true"}, "/", seconds(10)).code != 0)
    GTEST_SKIP() << "needs root and a mount namespace (unshare --mount)";
  fixtures::TempDir scratch("morvante-maint");
  const std::string script = R"sh(
set -e
stage=$1 scripts=$2
cp -a /etc "$stage/etc"
mkdir -p "$stage/var/lib/dpkg" "$stage/var/log"
: >"$stage/var/lib/dpkg/statoverride"
mount --bind "$stage/etc" /etc
mount --bind "$stage/var" /var
# A user of that name on the host is not the package's.
if getent passwd morvante >/dev/null; then userdel morvante; fi
if getent group morvante >/dev/null; then groupdel morvante; fi
show() {
  echo "$1 user=$(getent passwd morvante | cut -d: -f1,3,6,7) users=$(grep -c '^morvante:' /etc/passwd || true) group=$(getent group morvante | cut -d: -f1)"
  for d in /var/lib/morvante /var/log/morvante; do
    echo "$1 $d=$(stat -c %U:%G:%a "$d" 2>/dev/null || echo none)"
  done
}
"$scripts/postinst" configure ""
show first
"$scripts/postinst" configure 1.0.0
show again
"$scripts/postrm" remove
show removed
"$scripts/postrm" purge
show purged
)sh";
  Ran r = Exec({"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh",
               scratch.path().string(), SourcePath("packaging/deb")},
              "/", seconds(60));
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  auto line = [&](const std::string& key) {
    std::size_t at = r.out.find(key + "=");
    if (at == std::string::npos) return std::string("(missing)");
    std::size_t end = r.out.find('\n', at);
    return r.out.substr(at + key.size() + 1, end - at - key.size() - 1);
  };
  // The user: a system user with its home in the data directory and no
  // login shell, made once; a second configure keeps it, uid and all.
  const std::string user = line("first user");
  EXPECT_EQ(user.rfind("morvante:", 0), 0u) << r.out;
  EXPECT_NE(user.find(":/var/lib/morvante:/usr/sbin/nologin users=1 group=morvante"), std::string::npos) << r.out;
  const int uid = std::atoi(user.substr(user.find(':') + 1).c_str());
  EXPECT_GT(uid, 0);
  EXPECT_LT(uid, 1000) << "not a system user: " << user;
  EXPECT_EQ(line("again user"), user);
  EXPECT_EQ(line("removed user"), user);
  for (const char* when : {"first", "again", "removed"}) {
    EXPECT_EQ(line(std::string(when) + " /var/lib/morvante"), "morvante:morvante:750") << when;
    EXPECT_EQ(line(std::string(when) + " /var/log/morvante"), "morvante:adm:2750") << when;
  }
  EXPECT_EQ(line("purged user"), " users=0 group=") << r.out;
  EXPECT_EQ(line("purged /var/lib/morvante"), "none");
  EXPECT_EQ(line("purged /var/log/morvante"), "none");
}

}  // namespace
}  // namespace e2e

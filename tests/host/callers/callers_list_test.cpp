// The door's own LASTCALL.DAT and BBS<n>.DAT: the bytes the list reads, the
// day's rollover, and changes that are whole or not at all.
#include "host/callers_list.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/records.h"
#include "tests/fixtures/bbs.h"
#include "tests/support/door.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// 2026-03-14 12:00:00 UTC; the tests run in UTC so the times are fixed.
constexpr std::time_t kNoon = 1773489600;
constexpr std::time_t kDay = 86400;

class CallersListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override { CallersList::beforeRename = nullptr; }

  std::string Dir() const { return dir.path().string(); }
  std::string Read(const std::string& name) const {
    std::ifstream f(dir.path() / name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::vector<LastCallRecord> Calls() const {
    const std::string bytes = Read("LASTCALL.DAT");
    EXPECT_EQ(bytes.size() % sizeof(LastCallRecord), 0u);
    std::vector<LastCallRecord> r(bytes.size() / sizeof(LastCallRecord));
    std::memcpy(r.data(), bytes.data(), r.size() * sizeof(LastCallRecord));
    return r;
  }
  BoardStats Stats(int node) const {
    const std::string bytes = Read("BBS" + std::to_string(node) + ".DAT");
    EXPECT_EQ(bytes.size(), sizeof(BoardStats));
    BoardStats s{};
    std::memcpy(&s, bytes.data(), std::min(bytes.size(), sizeof s));
    return s;
  }
  std::unique_ptr<CallersList> Begin(const CallerEntry& who) {
    std::string error;
    auto list = CallersList::Begin(Dir(), who, error);
    EXPECT_TRUE(list) << error;
    EXPECT_EQ(error, "");
    return list;
  }

  fixtures::TempDir dir{"morvante-callers"};
};

// The record the list reads, built from the fixture's call and the stamp
// of the start (DOS time and date) in the bytes the list passes over.
LastCallRecord Expected(std::string_view name, std::string_view location, std::string_view time, std::string_view speed,
                        int node, int timesOn, uint16_t dosTime, uint16_t dosDate) {
  LastCallRecord r = fixtures::Call(name, location, time, speed, node);
  r.TimesOn = timesOn;
  r.pad153[0] = static_cast<uint8_t>(dosTime);
  r.pad153[1] = static_cast<uint8_t>(dosTime >> 8);
  r.pad153[2] = static_cast<uint8_t>(dosDate);
  r.pad153[3] = static_cast<uint8_t>(dosDate >> 8);
  return r;
}
constexpr uint16_t kDate0314 = (2026 - 1980) << 9 | 3 << 5 | 14;

TEST_F(CallersListTest, RecordsAreAppendedAndUpdatedAsTheListReadsThem) {
  auto ada = Begin({"Ada Lovelace", "London", 2, 28800, kNoon + 5});
  auto bob = Begin({"Bob Local", "", 1, 0, kNoon + 3600 + 61});
  ASSERT_TRUE(ada && bob);

  LastCallRecord a = Expected("Ada Lovelace", "London", "12:00:05", "28800", 2, 1, 12 << 11 | 0 << 5 | 2, kDate0314);
  LastCallRecord b = Expected("Bob Local", "", "13:01:01", "0", 1, 1, 13 << 11 | 1 << 5 | 0, kDate0314);
  EXPECT_EQ(Read("LASTCALL.DAT"), fixtures::Bytes(a) + fixtures::Bytes(b));

  std::string error;
  ASSERT_TRUE(ada->End({47, true, false}, error)) << error;
  ASSERT_TRUE(bob->End({3, false, true}, error)) << error;
  a.OnlineSeconds = 47 * 60;
  a.ChattedSysop = 1;
  b.OnlineSeconds = 3 * 60;
  b.LostCarrier = 1;
  EXPECT_EQ(Read("LASTCALL.DAT"), fixtures::Bytes(a) + fixtures::Bytes(b));

  // A second End replaces the figures; the hours are not counted twice.
  ASSERT_TRUE(ada->End({50, false, true}, error)) << error;
  a.OnlineSeconds = 50 * 60;
  a.LostCarrier = 1;
  EXPECT_EQ(Read("LASTCALL.DAT"), fixtures::Bytes(a) + fixtures::Bytes(b));
  EXPECT_EQ(Stats(2).OnlineSecondsToday, 50 * 60);
  EXPECT_EQ(Stats(2).RecordOnlineSeconds, 50 * 60);
  EXPECT_EQ(Stats(1).OnlineSecondsToday, 3 * 60);
}

TEST_F(CallersListTest, TextsAreCutToTheirFields) {
  const std::string name(40, 'N'), location(50, 'L');
  ASSERT_TRUE(Begin({name, location, 255, 115200, kNoon}));
  const LastCallRecord r = Calls().at(0);
  EXPECT_EQ(r.UserName.View(), name.substr(0, 30));
  EXPECT_EQ(r.Location.View(), location.substr(0, 39));
  EXPECT_EQ(r.ConnectSpeed.View(), "115200");
  EXPECT_EQ(r.Node, 255);
}

TEST_F(CallersListTest, OnlyANamesFirstCallHasTheNewCallerMark) {
  for (const char* name : {"Ada", "Bob", "ADA", "ada ", "Ada"}) ASSERT_TRUE(Begin({name, "", 1, 0, kNoon}));
  std::vector<int> times;
  for (const LastCallRecord& r : Calls()) times.push_back(r.TimesOn);
  // Names are the same whatever their letter case; a trailing blank makes another.
  EXPECT_EQ(times, (std::vector<int>{1, 1, 2, 1, 3}));
}

TEST_F(CallersListTest, TheDayRollsOverOnEveryNodesFile) {
  std::string error;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Begin({"A", "", 1, 0, kNoon + i}));
  auto two = Begin({"B", "", 2, 0, kNoon});
  ASSERT_TRUE(two && two->End({90, false, false}, error)) << error;
  EXPECT_EQ(Stats(1).CallsToday, 3);
  EXPECT_EQ(Stats(1).RecordCalls, 3);
  EXPECT_EQ(Stats(2).OnlineSecondsToday, 5400);

  // The next day: today's calls become yesterday's on both nodes, though
  // only node 1 is called; the records stay.
  ASSERT_TRUE(Begin({"A", "", 1, 0, kNoon + kDay}));
  EXPECT_EQ(Stats(1).CallsToday, 1);
  EXPECT_EQ(Stats(1).CallsYesterday, 3);
  EXPECT_EQ(Stats(1).RecordCalls, 3);
  EXPECT_EQ(Stats(2).CallsToday, 0);
  EXPECT_EQ(Stats(2).CallsYesterday, 1);
  EXPECT_EQ(Stats(2).OnlineSecondsToday, 0);
  EXPECT_EQ(Stats(2).RecordOnlineSeconds, 5400);

  // Two days later: yesterday had no calls.
  ASSERT_TRUE(Begin({"A", "", 1, 0, kNoon + 3 * kDay}));
  EXPECT_EQ(Stats(1).CallsToday, 1);
  EXPECT_EQ(Stats(1).CallsYesterday, 0);
  EXPECT_EQ(Stats(2).CallsYesterday, 0);

  // A call that ends after midnight adds its hours to the day it ends.
  auto late = Begin({"C", "", 1, 0, kNoon + 3 * kDay + 11 * 3600 + 50 * 60});  // 23:50
  ASSERT_TRUE(late && late->End({20, false, false}, error)) << error;
  EXPECT_EQ(Stats(1).CallsToday, 0);
  EXPECT_EQ(Stats(1).CallsYesterday, 2);
  EXPECT_EQ(Stats(1).OnlineSecondsToday, 1200);
}

TEST_F(CallersListTest, TheFilesBelowTheNodesAreMadeSoTheListReachesIt) {
  ASSERT_TRUE(Begin({"A", "", 3, 0, kNoon}));
  for (int n : {1, 2}) {
    EXPECT_EQ(Stats(n).CallsToday, 0);
    EXPECT_EQ(Read("BBS" + std::to_string(n) + ".DAT").size(), sizeof(BoardStats));
  }
  EXPECT_EQ(Stats(3).CallsToday, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "BBS4.DAT"));
}

TEST_F(CallersListTest, EndFindsItsRecordAfterOthersHaveAppendedOrTheFileWasTrimmed) {
  std::string error;
  auto first = Begin({"First", "", 1, 0, kNoon});
  auto second = Begin({"Second", "", 2, 0, kNoon + 1});
  auto third = Begin({"Third", "", 3, 0, kNoon + 2});
  ASSERT_TRUE(first && second && third);
  ASSERT_TRUE(second->End({7, false, false}, error)) << error;
  std::vector<LastCallRecord> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].OnlineSeconds, 0);
  EXPECT_EQ(calls[1].OnlineSeconds, 7 * 60);
  EXPECT_EQ(calls[2].OnlineSeconds, 0);

  // The sysop trims the oldest record away: the third call is still found.
  std::string bytes = Read("LASTCALL.DAT").substr(sizeof(LastCallRecord));
  std::ofstream(dir.path() / "LASTCALL.DAT", std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_TRUE(third->End({9, false, true}, error)) << error;
  calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].UserName.View(), "Third");
  EXPECT_EQ(calls[1].OnlineSeconds, 9 * 60);
  EXPECT_EQ(calls[1].LostCarrier, 1);

  // A record that is gone is an error, and nothing is written.
  const std::string before = Read("LASTCALL.DAT");
  EXPECT_FALSE(first->End({1, false, false}, error));
  EXPECT_NE(error.find("First"), std::string::npos) << error;
  EXPECT_EQ(Read("LASTCALL.DAT"), before);
}

TEST_F(CallersListTest, AnUnusableDirectoryIsRefusedNamingItsPath) {
  const std::string missing = Dir() + "/nowhere";
  const std::string file = Dir() + "/plain";
  std::ofstream(file) << "x";
  const std::string locked = Dir() + "/locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string dir;
    int node;
    std::string says;
  };
  std::vector<Case> cases = {{missing, 1, missing + ": No such file or directory"},
                             {file, 1, file + " is not a directory"},
                             {Dir(), 0, "node 0"},
                             {Dir(), 256, "node 256"}};
  if (geteuid() != 0) cases.push_back({locked, 1, locked + " is not writable"});  // root writes anyway
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + " node " + std::to_string(c.node));
    std::string error;
    EXPECT_FALSE(CallersList::Begin(c.dir, {"A", "", c.node, 0, kNoon}, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "LASTCALL.DAT"));
  fs::permissions(locked, fs::perms::owner_all);
}

// A writer killed after its temporary file is written, before the rename:
// the file it was replacing is whole as it was, the lock is free again.
TEST_F(CallersListTest, ACrashBeforeTheRenameLeavesTheOldFileWhole) {
  for (const char* victim : {"LASTCALL.DAT", "BBS1.DAT"}) {
    SCOPED_TRACE(victim);
    ASSERT_TRUE(Begin({"Before", "", 1, 0, kNoon}));
    const std::string calls = Read("LASTCALL.DAT"), stats = Read("BBS1.DAT");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CallersList::beforeRename = [victim](const std::string& target) {
        if (fs::path(target).filename() == victim) raise(SIGKILL);
      };
      std::string error;
      CallersList::Begin(Dir(), {"Crashed", "", 1, 0, kNoon}, error);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    if (std::string(victim) == "LASTCALL.DAT") {
      EXPECT_EQ(Read("LASTCALL.DAT"), calls);
    } else {
      EXPECT_EQ(Read("LASTCALL.DAT").size(), calls.size() + sizeof(LastCallRecord));  // renamed before
    }
    EXPECT_EQ(Read("BBS1.DAT"), stats);
    // The next writer takes the lock and writes over the leftover.
    ASSERT_TRUE(Begin({"After", "", 1, 0, kNoon}));
    EXPECT_EQ(Calls().back().UserName.View(), "After");
    fs::remove(dir.path() / "LASTCALL.DAT");
    fs::remove(dir.path() / "BBS1.DAT");
  }
}

// --- Two nodes at the same instant, and a node reading meanwhile

std::string RoundName(int node, int round) { return "Node " + std::to_string(node) + " round " + std::to_string(round); }

// Whole: a name of the test's, its node, and its time of the round.
bool WholeRecord(const LastCallRecord& r, int& node, int& round) {
  char extra;
  const std::string name(r.UserName.View());
  if (std::sscanf(name.c_str(), "Node %d round %d%c", &node, &round, &extra) != 2) return false;
  char hms[32];
  std::snprintf(hms, sizeof hms, "12:%02d:%02d", round / 60, round % 60);
  return r.Node == node && name == RoundName(node, round) && r.LogonTime.View() == hms &&
         r.Location.View() == "Somewhere" && r.ConnectSpeed.View() == "28800" &&
         (r.OnlineSeconds == 0 || r.OnlineSeconds == 60);
}

// Reads LASTCALL.DAT and both statistics files as another node does, with no
// lock, until the stop pipe closes; writes {reads, bad reads, reads that saw
// part of the rounds} to the report pipe.
[[noreturn]] void ReadWithoutLocks(const std::string& dir, int stopFd, int readyFd, int reportFd, int rounds) {
  long counts[3] = {0, 0, 0};
  for (;;) {
    std::string bytes;
    {
      std::ifstream f(dir + "/LASTCALL.DAT", std::ios::binary);
      std::ostringstream s;
      s << f.rdbuf();
      bytes = s.str();
    }
    bool bad = bytes.size() % sizeof(LastCallRecord) != 0;
    const std::size_t n = bytes.size() / sizeof(LastCallRecord);
    for (std::size_t i = 0; i < n && !bad; ++i) {
      LastCallRecord r;
      std::memcpy(&r, bytes.data() + i * sizeof r, sizeof r);
      int node = 0, round = 0;
      bad = !WholeRecord(r, node, round);
    }
    for (int node : {1, 2}) {
      std::error_code ec;
      const auto size = fs::file_size(dir + "/BBS" + std::to_string(node) + ".DAT", ec);
      if (!ec && size != sizeof(BoardStats)) bad = true;
    }
    ++counts[0];
    if (bad) ++counts[1];
    if (n > 0 && n < static_cast<std::size_t>(2 * rounds)) ++counts[2];
    if (counts[0] == 1) (void)!write(readyFd, "r", 1);
    pollfd p{stopFd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) break;
  }
  (void)!write(reportFd, counts, sizeof counts);
  _exit(0);
}

TEST_F(CallersListTest, TwoNodesStartingAtTheSameInstantBothLandWholeAndCounted) {
  constexpr int kRounds = 100;
  int stop[2], ready[2], report[2];
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(report), 0);
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    close(stop[1]);
    ReadWithoutLocks(Dir(), stop[0], ready[1], report[1], kRounds);
  }
  close(stop[0]);
  close(report[1]);
  // However the test ends, the reader is told to stop and waited for.
  struct ReaderStop {
    int& fd;
    pid_t pid;
    ~ReaderStop() {
      if (fd >= 0) close(fd);
      waitpid(pid, nullptr, 0);
    }
  } readerStop{stop[1], reader};
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the reader's first read";

  for (int round = 0; round < kRounds; ++round) {
    // Both wait at a gate that opens for both in one step: its write end closes.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t kids[2];
    for (int node : {1, 2}) {
      kids[node - 1] = fork();
      ASSERT_GE(kids[node - 1], 0);
      if (kids[node - 1] == 0) {
        close(gate[1]);
        (void)!write(ready[1], "k", 1);
        char g;
        (void)!read(gate[0], &g, 1);
        std::string error;
        auto list = CallersList::Begin(Dir(), {RoundName(node, round), "Somewhere", node, 28800, kNoon + round}, error);
        _exit(list && list->End({1, false, false}, error) ? 0 : 1);
      }
    }
    close(gate[0]);
    for (int k = 0; k < 2; ++k) ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(gate[1]);
    for (pid_t kid : kids) {
      int status = 0;
      ASSERT_EQ(waitpid(kid, &status, 0), kid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << " status " << status;
    }
  }
  close(stop[1]);
  stop[1] = -1;
  long counts[3] = {0, 0, 0};
  EXPECT_EQ(read(report[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
  close(ready[0]);
  close(ready[1]);
  close(report[0]);
  EXPECT_EQ(counts[1], 0) << "of " << counts[0] << " reads, some saw a torn record or file";
  EXPECT_GT(counts[2], 0) << "the reader never read while the rounds were written";

  // Every caller once, whole, rounds in order (the two of a round either way).
  const std::vector<LastCallRecord> calls = Calls();
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(2 * kRounds));
  for (int round = 0; round < kRounds; ++round) {
    int nodes = 0;
    for (int k = 0; k < 2; ++k) {
      int node = 0, r = -1;
      const LastCallRecord& rec = calls[static_cast<std::size_t>(2 * round + k)];
      ASSERT_TRUE(WholeRecord(rec, node, r)) << rec.UserName.View();
      EXPECT_EQ(r, round);
      EXPECT_EQ(rec.OnlineSeconds, 60);
      EXPECT_EQ(rec.TimesOn, 1);
      nodes |= 1 << node;
    }
    EXPECT_EQ(nodes, 0b110) << "round " << round;
  }
  for (int node : {1, 2}) {
    EXPECT_EQ(Stats(node).CallsToday, kRounds);
    EXPECT_EQ(Stats(node).OnlineSecondsToday, 60 * kRounds);
  }
}

// The list the door shows from the files: the built door on a board whose
// data directory holds them.
TEST_F(CallersListTest, TheDoorListsTheCallsAndCountsThem) {
  support::Board board;
  board.UseUart();
  board.Write();
  fs::remove(board.DataDir() + "/LASTCALL.DAT");
  std::string error;
  auto first = CallersList::Begin(board.DataDir(), {"Ada Lovelace", "London", 2, 28800, kNoon + 5}, error);
  ASSERT_TRUE(first && first->End({47, false, false}, error)) << error;
  auto local = CallersList::Begin(board.DataDir(), {"Sysop", "", 1, 0, kNoon + 3600}, error);
  ASSERT_TRUE(local && local->End({13, false, false}, error)) << error;
  auto again = CallersList::Begin(board.DataDir(), {"Ada Lovelace", "London", 2, 2400, kNoon + 7200}, error);
  ASSERT_TRUE(again && again->End({75, true, true}, error)) << error;

  support::Door door(support::LaunchOn(board, support::LineKind::kStdioPipes, {"1", "10", "N"}));
  ASSERT_TRUE(door.Connect()) << door.setupError << door.Errors();
  EXPECT_TRUE(door.caller().WaitClosed(std::chrono::seconds(60)));
  ASSERT_EQ(door.Wait(std::chrono::seconds(60)), 0) << door.Errors();
  auto dump = support::ScreenDump::Read(board.DumpPath());
  ASSERT_TRUE(dump);
  std::string shown;
  for (const auto& r : dump->Utf8Rows()) shown += "\n|" + r;
  // Newest first.
  const int row = dump->Find("24.0 2 Ada Lovelace");
  ASSERT_NE(row, 0) << shown;
  EXPECT_EQ(dump->Row(row).substr(0, 79),
            "24.0 2 Ada Lovelace     London                 14:00:00 [-C---L] 1:15    0    0") << shown;
  EXPECT_EQ(dump->Row(row + 1).substr(0, 79),
            "00.0 1 Sysop                                   13:00:00 [>NEW!<] 0:13    0    0") << shown;
  EXPECT_EQ(dump->Row(row + 2).substr(0, 79),
            "28.8 2 Ada Lovelace     London                 12:00:05 [>NEW!<] 0:47    0    0") << shown;
  // 2h15m on line today over both nodes: 2 hours; the record is node 2's 2 calls.
  EXPECT_NE(dump->Find(" Calls:    3 / Y'day:    0 |"), 0) << shown;
  EXPECT_NE(dump->Find(" The Records - Calls:    2 |"), 0) << shown;
  EXPECT_NE(dump->Find("| Hrs:   2 "), 0) << shown;
}

}  // namespace
}  // namespace host

// The caller's connection dropped at many points of the door's output and of
// its prompts, on each kind of line: every drop must end the door through the
// kit's "Lost carrier" shutdown, with the node status written, the line hung
// up and exit code 0, and nothing the door held open left half-written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>

#include "tests/support/door.h"
#include "tests/support/terminal.h"

namespace faults {
namespace {

using namespace support;

// Two boards: one that pauses every few lines (the door waits at its
// prompts), and one long list without pauses whose output outruns the
// line's small buffers (the door is in the middle of writing).
enum class BoardKind { kPages, kLong };

BoardShape ShapeOf(BoardKind b, bool capture) {
  BoardShape s;
  if (b == BoardKind::kPages) {
    s.calls = 60;
    s.screenLength = 8;  // a pause after 3 callers, then after every 6
  } else {
    s.calls = 600;
    s.screenLength = 0;  // never pauses
  }
  s.capture = capture;
  return s;
}

std::vector<std::string> ArgsOf(BoardKind b) {
  return b == BoardKind::kPages ? std::vector<std::string>{"1", "40"} : std::vector<std::string>{"1", "600"};
}

// Small enough that the long list cannot all wait in the line's buffers.
constexpr int kSmallBuffer = 4096;

enum class How { kHangUp, kStopSending };

struct DropPoint {
  LineKind line;
  BoardKind board;
  std::size_t k;        // data bytes received before the drop
  How how;
  bool typed = false;   // at a page pause, an answer begun but not ended
  bool capture = false;
  std::string Describe() const {
    std::ostringstream s;
    s << LineName(line) << (board == BoardKind::kPages ? " pages" : " long-list") << " k=" << k
      << (how == How::kHangUp ? " hang-up" : " stop-sending") << (typed ? " typed-n" : "")
      << (capture ? " capture" : "");
    return s.str();
  }
};

// What one drop must give; empty when it did. `endMs` gets the time from
// the drop to the door's end.
std::string RunDrop(const DropPoint& p, const Reference& ref, long& endMs) {
  Board board(ShapeOf(p.board, p.capture));
  board.Write();
  Launch l = LaunchOn(board, p.line, ArgsOf(p.board));
  if (p.board == BoardKind::kLong) l.doorBuffer = kSmallBuffer;
  Door door(l);
  if (!door.Connect()) return "no connection: " + door.Errors();
  CallerEnd& c = door.caller();

  std::string problems;
  auto note = [&](const std::string& s) { problems += (problems.empty() ? "" : "; ") + s; };

  if (!ReadAnsweringPauses(c, p.k, seconds(30))) note("the door went quiet before byte " + std::to_string(p.k));
  std::size_t received = c.Data().size();
  if (p.typed && !c.Closed()) {
    c.Send("n");
    if (!c.ReadUntil("n", seconds(20), received)) note("the typed answer was not echoed");
  }
  const std::string seen = c.Data();
  if (ref.data.compare(0, std::min(received, ref.data.size()), seen, 0, std::min(received, seen.size())) != 0)
    note("what arrived before the drop differs from the run without faults");

  const auto dropped = std::chrono::steady_clock::now();
  if (p.how == How::kHangUp) {
    c.Drop();
  } else {
    c.StopSending();
    if (!c.WaitClosed(seconds(60))) note("the door did not hang up the line");
  }
  int code = door.Wait(seconds(60));
  endMs = static_cast<long>(
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - dropped).count());
  if (code < 0) {
    note("the door did not end");
    return problems;
  }
  std::string end = CheckKitShutdown(board, door, code, "Lost carrier");
  if (!end.empty()) note(end);

  if (p.capture) {
    std::string cap = board.Capture();
    // A begun answer is echoed into the capture file too.
    if (p.typed && !cap.empty() && cap.back() == 'n') cap.pop_back();
    if (ref.capture.compare(0, cap.size(), cap) != 0 || cap.size() > ref.capture.size())
      note("the capture file is not a prefix of the capture of the run without faults");
    // Whatever the caller saw was written to the capture file first, and the
    // shutdown closed it: none of it may be missing.
    for (int i = 0; i < board.shape.calls; ++i) {
      std::string name = Board::CallerName(board.shape.calls - 1 - i);
      if (seen.find(name) == std::string::npos) break;
      if (cap.find(name) == std::string::npos) {
        note("the capture file lacks " + name + ", which the caller received");
        break;
      }
    }
  }
  return problems;
}

TEST(ConnectionDrop, EveryDropEndsWithLostCarrierNodeStatusAndHangUp) {
  const uint64_t seed = Seed();
  const LineKind lines[] = {LineKind::kTcp, LineKind::kFdSocket, LineKind::kStdioSocket, LineKind::kStdioPipes};
  const std::size_t randomPages = static_cast<std::size_t>(EnvNumber("MORVANTE_FAULT_PAGE_DROPS", Scaled(26, 4)));
  const std::size_t randomLong = static_cast<std::size_t>(EnvNumber("MORVANTE_FAULT_LONG_DROPS", Scaled(8, 2)));

  std::map<std::pair<LineKind, BoardKind>, Reference> refs;
  auto ref = [&](LineKind line, BoardKind b) -> Reference& { return refs[std::make_pair(line, b)]; };
  for (LineKind line : lines)
    for (BoardKind b : {BoardKind::kPages, BoardKind::kLong}) {
      std::string error;
      ref(line, b) = RunReference(ShapeOf(b, true), ArgsOf(b), line, error);
      ASSERT_EQ(error, "") << LineName(line);
      ASSERT_FALSE(ref(line, b).data.empty());
    }
  // Every line kind carries the same bytes.
  for (BoardKind b : {BoardKind::kPages, BoardKind::kLong})
    for (LineKind line : lines) {
      EXPECT_EQ(ref(line, b).data, ref(LineKind::kStdioSocket, b).data) << LineName(line);
    }
  ASSERT_EQ(ref(LineKind::kTcp, BoardKind::kPages).morePrompts.size(), 7u) << "40 callers on an 8-line screen";

  std::vector<DropPoint> points;
  std::mt19937_64 rng = Rng("connection-drop");
  auto how = [&] { return rng() % 2 ? How::kHangUp : How::kStopSending; };
  for (LineKind line : lines) {
    const Reference& pages = ref(line, BoardKind::kPages);
    const Reference& longList = ref(line, BoardKind::kLong);
    // At each page pause, once with nothing typed and once with an answer
    // begun; at the final prompt; before anything was read.
    for (std::size_t at : pages.morePrompts) {
      points.push_back({line, BoardKind::kPages, at, how(), false, rng() % 2 == 0});
      points.push_back({line, BoardKind::kPages, at, how(), true, rng() % 2 == 0});
    }
    points.push_back({line, BoardKind::kPages, pages.data.size(), How::kHangUp, false, true});
    points.push_back({line, BoardKind::kPages, pages.data.size(), How::kStopSending, false, false});
    points.push_back({line, BoardKind::kPages, 0, how(), false, true});
    for (std::size_t i = 0; i < randomPages; ++i)
      points.push_back({line, BoardKind::kPages, rng() % pages.data.size(), how(), false, rng() % 2 == 0});
    for (std::size_t i = 0; i < randomLong; ++i)
      points.push_back({line, BoardKind::kLong, rng() % longList.data.size(), how(), false, rng() % 2 == 0});
  }
  std::shuffle(points.begin(), points.end(), rng);

  std::vector<std::string> failures(points.size());
  std::vector<long> endMs(points.size(), 0);
  RunParallel(points.size(), Scaled<std::size_t>(12, 4), [&](std::size_t i) {
    failures[i] = RunDrop(points[i], refs.at(std::make_pair(points[i].line, points[i].board)), endMs[i]);
  });

  std::map<std::string, int> perLine;
  int clean = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    ++perLine[LineName(points[i].line)];
    if (failures[i].empty()) {
      ++clean;
    } else {
      ADD_FAILURE() << points[i].Describe() << ": " << failures[i] << " (seed " << seed << ")";
    }
  }
  std::ostringstream summary;
  summary << points.size() << " drop points, " << clean << " clean ends;";
  for (const auto& [name, n] : perLine) summary << " " << name << " " << n;
  std::printf("[ faults ] %s\n", summary.str().c_str());
  // How long a dropped caller holds the node, from the drop to the door's
  // end (the hang-up itself takes a second), by board.
  for (BoardKind b : {BoardKind::kPages, BoardKind::kLong}) {
    std::vector<long> ms;
    for (std::size_t i = 0; i < points.size(); ++i)
      if (points[i].board == b) ms.push_back(endMs[i]);
    if (ms.empty()) continue;
    std::sort(ms.begin(), ms.end());
    std::printf("[ faults ] %s: drop to end median %ld ms, max %ld ms over %zu drops\n",
                b == BoardKind::kPages ? "pages" : "long list", ms[ms.size() / 2], ms.back(), ms.size());
  }
  RecordProperty("drops", static_cast<int>(points.size()));
  RecordProperty("clean_ends", clean);
  if (!Sanitized()) {
    EXPECT_GE(points.size(), 200u);
  }
}

}  // namespace
}  // namespace faults

// mkbbs: writes a BBS tree from a small text description, for tests, the demo
// and a sysop who wants to try the door. The format is described in
// board/description.h; tools/example-board.txt is an example.
//
//   mkbbs <description-file> <target-dir>   (installed as morvante-mkbbs)
//
// target-dir becomes DOS drive C (DOOR_DRIVE_C). A description with a fault is
// refused as a whole: the message names the file and line, nothing is
// written, and the exit code is 2.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "board/description.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf(
        "usage: %s <description-file> <target-dir>\n"
        "Writes the BBS tree a board description holds under target-dir, which is the\n"
        "door's drive C (DOOR_DRIVE_C). A description with a fault is refused whole,\n"
        "with its line, and nothing is written. The format: man morvante-mkbbs.\n",
        argv[0]);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <description-file> <target-dir>\n", argv[0]);
    return 2;
  }
  const std::string descPath = argv[1];
  std::ifstream in(descPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mkbbs: cannot read %s\n", descPath.c_str());
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();

  board::BoardPlan plan;
  std::string error;
  if (!board::ParseDescription(text.str(), descPath, plan, error)) {
    std::fprintf(stderr, "mkbbs: %s\n", error.c_str());
    return 2;
  }
  if (!board::WritePlan(plan, argv[2], error)) {
    std::fprintf(stderr, "mkbbs: %s\n", error.c_str());
    return 1;
  }
  std::printf("mkbbs: %zu files written under %s (TAVROX=%s)\n", plan.files.size(), argv[2], plan.layout.home.c_str());
  return 0;
}

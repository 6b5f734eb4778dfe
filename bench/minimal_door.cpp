// The reference for the door's start-up figure: a C++ program linked as the
// door is (the same libraries, the same way) that writes as many bytes to
// standard output as the 10-entry list has and ends. What the door takes
// beyond this is its own start-up.
#include <curses.h>
#include <libtelnet.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const std::size_t bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2929;
  const std::string out(bytes, 'x');
  // Referenced, never called: the libraries stay linked in.
  if (argc > 99) {
    initscr();
    telnet_init(nullptr, nullptr, 0, nullptr);
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) return 1;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

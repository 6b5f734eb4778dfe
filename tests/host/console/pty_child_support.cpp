/*
 * Forks a child to run the body and turns its exit into a result: the body's return value, or -1
 * if the fork failed or a signal ended the child.
 */
#include "pty_child.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ptytest {

int InChild(const std::function<int()>& body, int ptyRows, std::string* ptyOutput) {
  pid_t pid;
  int status = 0;
  if (ptyRows > 0) {
    int master;
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(ptyRows);
    ws.ws_col = 80;
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return -1;
    if (pid == 0) _exit(body());
    char buf[4096];
    // The pty is drained before waiting, since a child blocked on a full pty would never exit.
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child has gone
      if (ptyOutput) ptyOutput->append(buf, static_cast<std::size_t>(n));
    }
    waitpid(pid, &status, 0);
    close(master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ptytest

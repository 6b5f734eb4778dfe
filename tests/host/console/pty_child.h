// Runs a body in a child process, optionally on a pty of its own as its
// controlling terminal, and gives the exit code and what the child wrote.
#pragma once

#include <functional>
#include <string>

namespace ptytest {

int InChild(const std::function<int()>& body, int ptyRows = 0, std::string* ptyOutput = nullptr);

}  // namespace ptytest

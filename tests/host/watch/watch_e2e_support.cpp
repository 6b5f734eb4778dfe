// The door as a process, a telnet caller and tmux: the end-to-end suite's
// support, built into this folder's program as well.
#include "tests/e2e/e2e_support.cpp"

// The program's one entry point: the host builds the PC, the door runs on it.
#include "host/program.h"
#include "log/viewer.h"

int main(int argc, char** argv) { return host::RunProgram(argc, argv, MorvanteMain); }

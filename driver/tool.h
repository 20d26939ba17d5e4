// The command line: start-up checks and their notices, the script run, the end of the run.
#pragma once

#include <cstdio>

#include "workspace.h"

namespace romcodec {

// Prints the usage text: the command line and every keyword with its arguments.
void print_usage(std::FILE* out);

// Runs the tool on argv[1] (the ROM) and argv[2] (the script) and returns the exit status:
// 0 when the run finished and nothing went wrong, 1 otherwise.
int run_tool(int argc, char** argv, workspace& ws);

}  // namespace romcodec

// The command line: its options, the start-up checks and their notices, the script run, and
// the end of the run.
#pragma once

#include <cstdio>

#include "workspace.h"

namespace romcodec {

// Prints the usage text: the command lines and every keyword with its arguments.
void print_usage(std::FILE* out);

// Runs the tool on its command line, `--help` and `--version` (which prints `version`)
// included, and returns the exit status: 0 when the run finished and nothing went wrong,
// 1 otherwise.
int run_tool(int argc, char** argv, workspace& ws, const char* version);

}  // namespace romcodec

// romcodec --find FORMATS ROM [--min-size N] [--top K] [--threads T]
#pragma once

#include <cstdio>

namespace romcodec {

// Runs the finder on the arguments that follow `--find` and returns the exit status: 0 when
// the list was written, 1 after an error line.
int run_find(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace romcodec

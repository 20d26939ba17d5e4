#include "platform.h"
#include "tool.h"

#ifndef ROMCODEC_VERSION
#define ROMCODEC_VERSION "unknown"
#endif

namespace {
constexpr int exit_problem = 1;
}

int main(int argc, char** argv) {
  // Before anything else is opened, so that no file of the run lands on a standard descriptor.
  if (!romcodec::open_standard_streams()) return exit_problem;
  // Static storage: allocated once, zero-filled, and only touched where a command uses it.
  static romcodec::workspace ws;
  return romcodec::run_tool(argc, argv, ws, ROMCODEC_VERSION);
}

#include <cstdio>
#include <cstring>

#include "tool.h"

#ifndef ROMCODEC_VERSION
#define ROMCODEC_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    romcodec::print_usage(stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("romcodec %s\n", ROMCODEC_VERSION);
    return 0;
  }
  // Static storage: allocated once, zero-filled, and only touched where a command uses it.
  static romcodec::workspace ws;
  return romcodec::run_tool(argc, argv, ws);
}

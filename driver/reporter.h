// Where a run's lines go: report lines on one stream, error lines on another, and the error
// flag that every problem sets.
#pragma once

#include <cstdint>
#include <cstdio>

namespace romcodec {

struct reporter {
  std::FILE* out;
  std::FILE* err;
  bool error_flag = false;
};

#if defined(__MINGW32__)
#define ROMCODEC_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define ROMCODEC_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

// Writes "error: <keyword> <offset>: <message>" (keyword and offset left out where null)
// and sets the error flag.
void report_error(reporter& rep, const char* keyword, const std::uint32_t* offset,
                  const char* format, ...) ROMCODEC_PRINTF(4, 5);

}  // namespace romcodec

// Where a run's lines go: report lines on one stream; error, warning and note lines on another;
// and the error flag that every problem sets.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace romcodec {

struct reporter {
  std::FILE* out;
  std::FILE* err;
  bool error_flag = false;
  int out_error = 0;  // the errno value of the first report line that could not be written
};

#if defined(__MINGW32__)
#define ROMCODEC_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define ROMCODEC_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

// Prints a report line on the report stream, remembering the first write that fails.
void report_line(reporter& rep, const char* format, ...) ROMCODEC_PRINTF(2, 3);

// Writes "error: <keyword> <offset>: <message>" (keyword and offset left out where null)
// and sets the error flag.
void report_error(reporter& rep, const char* keyword, const std::uint32_t* offset,
                  const char* format, ...) ROMCODEC_PRINTF(4, 5);
void report_error_v(reporter& rep, const char* keyword, const std::uint32_t* offset,
                    const char* format, std::va_list args);
// The same for "warning: " and "note: " lines, which leave the error flag alone.
void report_warning(reporter& rep, const char* keyword, const std::uint32_t* offset,
                    const char* format, ...) ROMCODEC_PRINTF(4, 5);
void report_warning_v(reporter& rep, const char* keyword, const std::uint32_t* offset,
                      const char* format, std::va_list args);
void report_note(reporter& rep, const char* format, ...) ROMCODEC_PRINTF(2, 3);
void report_note_v(reporter& rep, const char* keyword, const std::uint32_t* offset,
                   const char* format, std::va_list args);

// Flushes the report stream. False, after an error line that says why, when any report line
// failed to reach it.
bool finish_report(reporter& rep);

// Copies `count` bytes to `out` as text a terminal shows as it stands: printable ASCII and
// well-formed UTF-8 characters stay, every other byte (control bytes, NUL, stray bytes of
// 0x80 and above) becomes \xNN. The result is cut to fit `out_size` with its terminator.
void escape_bytes(const char* text, std::size_t count, char* out, std::size_t out_size);

}  // namespace romcodec

#include "reporter.h"

#include <cstdarg>

namespace romcodec {

void report_error(reporter& rep, const char* keyword, const std::uint32_t* offset,
                  const char* format, ...) {
  rep.error_flag = true;
  std::fputs("error: ", rep.err);
  if (keyword != nullptr) {
    std::fputs(keyword, rep.err);
    if (offset != nullptr) std::fprintf(rep.err, " %x", static_cast<unsigned>(*offset));
    std::fputs(": ", rep.err);
  }
  va_list args;
  va_start(args, format);
  std::vfprintf(rep.err, format, args);
  va_end(args);
  std::fputc('\n', rep.err);
  std::fflush(rep.err);
}

}  // namespace romcodec

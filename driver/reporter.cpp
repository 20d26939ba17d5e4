/*
 * Formats a run's output lines and keeps track of what went wrong. Report lines go to their stream
 * unescaped, while error, warning and note lines share one writer that escapes the message first.
 * The reporter carries the state between calls: an error flag that stays set, and the first
 * failure of the report stream. finish_report has to follow the last report line, because it turns
 * that stored failure into an error line.
 */
#include "reporter.h"

#include <cerrno>
#include <cstring>

namespace romcodec {
namespace {

// Room for the longest line: two file names of 259 characters, each escaped to four
// characters a byte, and the words around them.
constexpr std::size_t message_size = 4096;
// A message holds at most 4095 bytes, so even if each becomes \xNN the result is 16380 bytes and a
// terminator, and escaping cuts nothing more.
constexpr std::size_t escaped_size = 4 * message_size;

// The length of the well-formed UTF-8 character at `p` (at most `left` bytes), or 0 where
// there is none or it is a control character (U+0080 to U+009F).
std::size_t utf8_length(const unsigned char* p, std::size_t left) {
  const unsigned char lead = p[0];
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // C2 80 to C2 9F are the C1 control characters
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // The length test comes first so that p[1] is not read past the end of the text. E0 9F 80 fails
  // here, as 9F is below the low bound A0.
  if (length > left || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

void write_line(reporter& rep, const char* kind, const char* keyword, const std::uint32_t* offset,
                const char* format, std::va_list args) {
  char message[message_size];
  std::vsnprintf(message, sizeof message, format, args);
  static char escaped[escaped_size];
  // Only the message is escaped, so a line break inside a file name shows as \x0a and cannot split
  // the line.
  escape_bytes(message, std::strlen(message), escaped, sizeof escaped);
  std::fputs(kind, rep.err);
  // The offset is printed only beside a keyword; without one it is dropped even when given.
  if (keyword != nullptr) {
    std::fputs(keyword, rep.err);
    if (offset != nullptr) std::fprintf(rep.err, " %x", static_cast<unsigned>(*offset));
    std::fputs(": ", rep.err);
  }
  std::fputs(escaped, rep.err);
  std::fputc('\n', rep.err);
  std::fflush(rep.err);
}

}  // namespace

void report_line(reporter& rep, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // Cleared so that an old errno value is not taken for this write's; a failure that sets none is
  // stored as EIO, since 0 means no failure.
  errno = 0;
  const int written = std::vfprintf(rep.out, format, args);
  va_end(args);
  if (written < 0 && rep.out_error == 0) rep.out_error = errno != 0 ? errno : EIO;
}

void report_error_v(reporter& rep, const char* keyword, const std::uint32_t* offset,
                    const char* format, std::va_list args) {
  // Set before writing, so the flag stands even if the error stream fails.
  rep.error_flag = true;
  write_line(rep, "error: ", keyword, offset, format, args);
}

void report_error(reporter& rep, const char* keyword, const std::uint32_t* offset,
                  const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  report_error_v(rep, keyword, offset, format, args);
  va_end(args);
}

void report_warning_v(reporter& rep, const char* keyword, const std::uint32_t* offset,
                      const char* format, std::va_list args) {
  write_line(rep, "warning: ", keyword, offset, format, args);
}

void report_warning(reporter& rep, const char* keyword, const std::uint32_t* offset,
                    const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  report_warning_v(rep, keyword, offset, format, args);
  va_end(args);
}

void report_note_v(reporter& rep, const char* keyword, const std::uint32_t* offset,
                   const char* format, std::va_list args) {
  write_line(rep, "note: ", keyword, offset, format, args);
}

void report_note(reporter& rep, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  write_line(rep, "note: ", nullptr, nullptr, format, args);
  va_end(args);
}

bool finish_report(reporter& rep) {
  errno = 0;
  // Buffered lines may fail only at this flush, after their report_line call succeeded.
  if (std::fflush(rep.out) != 0 && rep.out_error == 0) rep.out_error = errno != 0 ? errno : EIO;
  // The stream's own error mark catches a failure that neither return value showed; its errno is
  // no longer known.
  if (rep.out_error == 0 && std::ferror(rep.out)) rep.out_error = EIO;
  if (rep.out_error == 0) return true;
  report_error(rep, nullptr, nullptr, "cannot write the report lines to standard output: %s",
               std::strerror(rep.out_error));
  return false;
}

void escape_bytes(const char* text, std::size_t count, char* out, std::size_t out_size) {
  static const char hex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t used = 0;
  for (std::size_t i = 0; i < count;) {
    std::size_t length = p[i] >= 0x20 && p[i] < 0x7F ? 1 : utf8_length(p + i, count - i);
    const bool shown = length > 0;
    if (!shown) length = 1;
    const std::size_t needed = shown ? length : 4;
    // Stops before a character or escape that would not fit whole, keeping one byte for the
    // terminator. With "A", a line feed and out_size 5, 1 + 4 >= 5 leaves just "A".
    if (used + needed >= out_size) break;
    if (shown) {
      std::memcpy(out + used, p + i, length);
    } else {
      out[used] = '\\';
      out[used + 1] = 'x';
      out[used + 2] = hex[p[i] >> 4];
      out[used + 3] = hex[p[i] & 0xF];
    }
    used += needed;
    i += length;
  }
  // With an out_size of 0 the loop stops at once and nothing is written.
  if (out_size > 0) out[used] = '\0';
}

}  // namespace romcodec

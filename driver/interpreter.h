// The script interpreter: reads the script word by word, skips every word that is no
// keyword, reads each keyword's arguments and hands the command to a handler.
#pragma once

#include <cstdint>
#include <cstdio>

#include "reporter.h"

namespace romcodec {

// The longest word or file name a script may hold.
inline constexpr std::size_t max_word_length = 259;
// Offsets from 0x80000000 on are negative as signed 32-bit values and not supported.
inline constexpr std::uint32_t first_unsupported_offset = 0x80000000u;

// One command with its arguments, as the interpreter hands it over.
struct command {
  int keyword;                    // index into keyword_table()
  std::uint32_t packed_offset;    // every command but scan_sprite
  std::uint32_t limit;            // encoders and insert
  std::uint32_t unpacked_length;  // decode_doublemoon and decode_super_ghouls
  const char* file_name;          // valid during the handler's call
};

class command_handler {
 public:
  virtual ~command_handler() = default;
  virtual void run(const command& cmd) = 0;
};

// Reads a number argument: an optional 0x or 0X, then hexadecimal digits whose value fits
// 32 bits, and nothing else.
bool parse_hex32(const char* word, std::uint32_t& value);

// Runs every command of the script, in order. A command whose arguments cannot be read
// gets an error line and is not run; the script goes on with its next word.
void run_script(std::FILE* script, command_handler& handler, reporter& rep);

}  // namespace romcodec

// The 23 script keywords, in dispatch order, with the way each one's arguments are read and
// what its handler does with them.
#pragma once

#include <cstddef>

namespace romcodec {

// The order of the arguments in the script.
enum class argument_pattern {
  offset_file,         // packed_offset, file name
  offset_file_number,  // packed_offset, file name, unpacked_length (decode_doublemoon)
  offset_number_file,  // packed_offset, limit or unpacked_length, file name
  none,                // scan_sprite
};

enum class command_kind { decode, encode, insert, scan };

enum class fit_test {
  none,
  end_test,   // does not fit when packed_offset + packed size > limit
  size_test,  // does not fit when packed size > limit
};

struct keyword_entry {
  const char* word;
  argument_pattern pattern;
  command_kind kind;
  const char* format;  // the format's name in the codec table; null for insert and scan
  fit_test fit;
};

inline constexpr std::size_t keyword_count = 23;
extern const keyword_entry keyword_table[keyword_count];

// The index of the keyword equal to `word` (exact, case-sensitive), or -1.
int find_keyword(const char* word);

}  // namespace romcodec

// The script keywords, in dispatch order, with the way each one's arguments are read and
// what its handler does with them. Each format's descriptor gives its keywords; insert and
// scan_sprite are the driver's own.
#pragma once

#include <cstddef>

#include "formats.h"

namespace romcodec {

// The order of the arguments in the script.
enum class argument_pattern {
  offset_file,         // packed_offset, file name
  offset_file_number,  // packed_offset, file name, unpacked_length (decode_doublemoon)
  offset_number_file,  // packed_offset, limit or unpacked_length, file name
  none,                // scan_sprite
};

enum class command_kind { decode, encode, insert, scan };

struct keyword_entry {
  const char* word;
  argument_pattern pattern;
  command_kind kind;
  const format_descriptor* format;  // null for insert and scan
  fit_test fit;                     // none for decode and scan
};

// Every keyword, in dispatch order.
struct keyword_list {
  const keyword_entry* entries;
  std::size_t count;

  const keyword_entry* begin() const { return entries; }
  const keyword_entry* end() const { return entries + count; }
  const keyword_entry& operator[](std::size_t i) const { return entries[i]; }
};

const keyword_list& keyword_table();

// The index of the keyword equal to `word` (exact, case-sensitive), or -1.
int find_keyword(const char* word);

}  // namespace romcodec

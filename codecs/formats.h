// One uniform entry per packed format, so that the driver, the verification of placed
// blocks, the fuzzers and the benchmarks can treat every format alike.
#pragma once

#include <cstdint>

#include "codecs.h"

namespace romcodec {

// Every fast search's tables, allocated once by the caller.
struct search_tables {
  generic_match_tables generic;
  gb_match_tables gb;
  last_bible_match_tables last_bible;
};

// unpacked_length is used only by the formats whose entry says so; history only by last_bible.
using decode_function = decode_result (*)(byte_view src, byte_span dst,
                                          std::int32_t unpacked_length, byte_span history);
using encode_function = encode_result (*)(byte_view in, byte_span dst, byte_span history,
                                          search_tables& tables);

struct format_entry {
  const char* name;                  // "generic", "gb", "last_bible", ...
  decode_function decode;            // never null
  encode_function encode;            // null for pipedream
  encode_function encode_reference;  // the plain search; the same as encode where none is faster
  bool decode_takes_length;          // doublemoon and super_ghouls read unpacked_length
  bool reports_data_end;             // doublemoon's decode prints a second report line
};

extern const format_entry format_table[];
extern const std::size_t format_count;

// The entry named `name`, or null.
const format_entry* find_format(const char* name);

}  // namespace romcodec

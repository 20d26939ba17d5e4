// One descriptor per packed format, the only place that knows the format as a whole: its
// name and keywords, its decoder and packers, the shape of the input it packs, how its
// commands read their arguments and test the fit, and what they say when it refuses an
// input. The driver's keyword table, --help, the verification of placed blocks, the fuzz
// targets, the benchmark and the tests all walk this table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs.h"

namespace romcodec {

// unpacked_length is used only by the formats whose descriptor says so; history only by
// last_bible.
using decode_function = decode_result (*)(byte_view src, byte_span dst,
                                          std::int32_t unpacked_length, byte_span history);
using encode_function = encode_result (*)(byte_view in, byte_span dst, byte_span history,
                                          search_scratch& scratch);

// What an encode command's limit bounds.
enum class fit_test {
  none,       // no encode command
  end_test,   // does not fit when packed_offset + packed size > limit
  size_test,  // does not fit when packed size > limit
};

// Where a decode command's script gives the unpacked_length that its decoder reads.
enum class length_argument {
  none,         // the block holds its own length: packed_offset, output file
  after_file,   // packed_offset, output file, unpacked_length
  before_file,  // packed_offset, unpacked_length, output file
};

// An input the encoder cannot represent, and how the encode command says so.
struct refusal {
  codec_status status;  // codec_status::ok ends a descriptor's list
  const char* text;     // follows "input "<file>" has <n> bytes; "
};

// A format's refusals other than a block too large, in the order its encoder tests them.
struct refusal_list {
  static constexpr std::size_t capacity = 3;
  refusal items[capacity];
};

// The list of the given refusals: refuses() for none, refuses(a, b) for two.
template <class... refusals>
constexpr refusal_list refuses(refusals... items) {
  static_assert(sizeof...(items) <= refusal_list::capacity, "more refusals than a list holds");
  return refusal_list{{items...}};
}

struct format_descriptor {
  const char* name;            // "generic", "gb", "last_bible", ...
  const char* decode_keyword;  // "decode", "decode_gb", ...
  const char* encode_keyword;  // "encode", "encode_gb", ...; null when there is no encoder
  // The keywords' places in the keyword table, which is dispatch order and --help's order:
  // keywords are sorted by these numbers, unique across formats and the driver's commands.
  unsigned decode_order;
  unsigned encode_order;
  decode_function decode;            // never null
  length_argument unpacked_length;   // whether and where the decode command reads it
  bool reports_data_end;             // the decode command prints a second, "==" line
  encode_function encode;            // the exact encoder; null for a format without one
  encode_function encode_reference;  // its plain search; the same as encode where none is faster
  // The packer of the shortest block that the decoder reads back, within the ops, operand
  // ranges, headers and terminators the exact encoder writes: the exact encoder itself where
  // that is already shortest, null for a format without an encoder.
  encode_function shortest;
  fit_test fit;               // the encode command's fit test
  std::size_t input_unit;     // the encoder packs whole units of this many bytes
  std::size_t largest_input;  // the longest input the encoder can represent
  refusal_list refusals;
  // The largest block the encoder writes for n input bytes, at most max_block_size: callers
  // size their buffers by it. Null for a format without an encoder.
  std::size_t (*packed_bound)(std::size_t n);
};

// Room for this many formats in the tables built from the descriptors.
inline constexpr std::size_t max_format_count = 32;

extern const format_descriptor format_table[];
extern const std::size_t format_count;

// The descriptor named `name`, or null.
const format_descriptor* find_format(const char* name);

// The text of the refusal `status` of `format`, or null when the format lists none for it.
const char* refusal_text(const format_descriptor& format, codec_status status);

// Scratch room for decoding a packed block again: no block is placed or handed out unless it
// gives its input back.
struct decode_check_buffers {
  byte_span output;   // max_block_size bytes
  byte_span history;  // at least history_ring_size bytes
};

// True when `block` decodes, bounded by its own size, to exactly `input`. Writes only the
// check buffers.
bool decodes_back(const format_descriptor& format, byte_view block, byte_view input,
                  decode_check_buffers check);

}  // namespace romcodec

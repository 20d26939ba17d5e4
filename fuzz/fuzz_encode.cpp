// Packs arbitrary input with one format's encoder. The result must be either a refusal that
// fits the input's class, or a block that decodes back to the input exactly. Small inputs
// are also packed with the plain reference search, which must give the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats.h"

using namespace romcodec;

namespace {

// The reference searches are quadratic; compare with them on inputs up to this size.
constexpr std::size_t reference_limit = 4096;
// No format's block passes 65,536 bytes for an input below this: the worst expansion of
// any format, gb's alternating short copies and single literals, is 4 bytes for 3.
constexpr std::size_t smallest_too_large_input = 49000;

struct encode_buffers {
  byte packed[max_block_size];
  byte reference[max_block_size];
  byte decoded[max_block_size];
  byte history[history_buffer_size];
  search_tables tables;
};

void require(bool condition) {
  if (!condition) std::abort();
}

// A refusal must describe the input it was given.
bool refusal_fits_input(codec_status status, std::size_t n) {
  switch (status) {
    case codec_status::odd_length:
      return n % 2 != 0;
    case codec_status::partial_group:
      return n % 8 != 0;
    case codec_status::partial_row:
      return n % 32 != 0;
    case codec_status::too_long_for_header:
      return n >= 0x8000;
    case codec_status::empty_input:
      return n == 0;
    case codec_status::packed_too_large:
      return n >= smallest_too_large_input;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const format_entry* format = find_format(ROMCODEC_FUZZ_FORMAT);
  static encode_buffers* buffers = new encode_buffers();  // zero-filled, as the tables need
  if (size > max_block_size) return 0;
  const byte_view input{data, size};
  const byte_span history{buffers->history, history_buffer_size};
  const encode_result packed =
      format->encode(input, byte_span{buffers->packed, max_block_size}, history, buffers->tables);
  if (packed.status != codec_status::ok) {
    require(refusal_fits_input(packed.status, size));
    return 0;
  }
  require(packed.packed_size <= max_block_size);
  const decode_result decoded = format->decode(byte_view{buffers->packed, packed.packed_size},
                                               byte_span{buffers->decoded, max_block_size},
                                               static_cast<std::int32_t>(size), history);
  require(decoded.status == codec_status::ok);
  require(decoded.produced == size);
  require(size == 0 || std::memcmp(buffers->decoded, data, size) == 0);
  if (size <= reference_limit && format->encode_reference != format->encode) {
    const encode_result reference = format->encode_reference(
        input, byte_span{buffers->reference, max_block_size}, history, buffers->tables);
    require(reference.status == codec_status::ok);
    require(reference.packed_size == packed.packed_size);
    require(std::memcmp(buffers->reference, buffers->packed, packed.packed_size) == 0);
  }
  return 0;
}

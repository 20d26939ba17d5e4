// Packs arbitrary input with one format's encoder. The result must be either a refusal that
// the format's descriptor lists and that fits the input's class, or a block that decodes back
// to the input exactly, in forms and under a header that the decoder knows as the packer's.
// Small inputs are also packed with the plain reference search, which must give the same
// bytes. Where the format has a shortest packer, its block must decode back in the same way
// and be no longer than the exact one.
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
  byte other[max_block_size];
  byte decoded[max_block_size];
  byte history[history_buffer_size];
  search_scratch* scratch = new_search_scratch();
};

void require(bool condition) {
  if (!condition) std::abort();
}

// A refusal must be one the format lists, and describe the input it was given.
bool refusal_fits_input(const format_descriptor& format, codec_status status, std::size_t n) {
  if (status == codec_status::packed_too_large) return n >= smallest_too_large_input;
  if (refusal_text(format, status) == nullptr) return false;
  switch (status) {
    case codec_status::odd_length:
    case codec_status::partial_group:
    case codec_status::partial_row:
      return n % format.input_unit != 0;
    case codec_status::too_long_for_header:
      return n > format.largest_input;
    case codec_status::empty_input:
      return n == 0;
    case codec_status::ok:
    case codec_status::packed_too_large:
    case codec_status::reads_past_input:
    case codec_status::output_overflow:
    case codec_status::copy_before_start:
    case codec_status::copy_past_output:
    case codec_status::bad_unpacked_length:
      break;
  }
  return false;
}

// The packed block in `block` gives the input back.
void require_decodes_back(const format_descriptor& format, const byte* block,
                          std::size_t packed_size, const byte* data, std::size_t size,
                          encode_buffers& b) {
  require(packed_size <= max_block_size);
  const decode_result decoded =
      format.decode(byte_view{block, packed_size}, byte_span{b.decoded, max_block_size},
                    static_cast<std::int32_t>(size), byte_span{b.history, history_buffer_size});
  require(decoded.status == codec_status::ok);
  require(decoded.packer_forms && decoded.header_agrees);
  require(decoded.produced == size);
  require(size == 0 || std::memcmp(b.decoded, data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const format_descriptor* format = find_format(ROMCODEC_FUZZ_FORMAT);
  static encode_buffers* buffers = new encode_buffers();
  if (size > max_block_size) return 0;
  const byte_view input{data, size};
  const byte_span history{buffers->history, history_buffer_size};
  const encode_result packed =
      format->encode(input, byte_span{buffers->packed, max_block_size}, history, *buffers->scratch);
  if (packed.status != codec_status::ok) {
    require(refusal_fits_input(*format, packed.status, size));
    return 0;
  }
  require_decodes_back(*format, buffers->packed, packed.packed_size, data, size, *buffers);
  if (size <= reference_limit && format->encode_reference != format->encode) {
    const encode_result reference = format->encode_reference(
        input, byte_span{buffers->other, max_block_size}, history, *buffers->scratch);
    require(reference.status == codec_status::ok);
    require(reference.packed_size == packed.packed_size);
    require(std::memcmp(buffers->other, buffers->packed, packed.packed_size) == 0);
  }
  if (format->shortest != nullptr) {
    const encode_result shortest = format->shortest(
        input, byte_span{buffers->other, max_block_size}, history, *buffers->scratch);
    require(shortest.status == codec_status::ok);
    require(shortest.packed_size <= packed.packed_size);
    require_decodes_back(*format, buffers->other, shortest.packed_size, data, size, *buffers);
  }
  return 0;
}

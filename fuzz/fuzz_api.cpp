// Drives the C API with arbitrary calls: the first byte picks the format, the second the
// operation, the mode and the output's capacity, the next four an unpacked_length; the rest
// is the data. Every call must end in a status the header lists; a decode must agree with the
// format's decoder called directly, and a block the API returns must be the exact encoder's
// bytes (in exact mode), fit the bound and unpack to the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats.h"
#include "romcodec.h"

using namespace romcodec;

namespace {

constexpr std::size_t header_size = 6;

struct api_buffers {
  byte api_output[max_block_size];
  byte direct_output[max_block_size];
  byte history[history_buffer_size];
  search_scratch* scratch = new_search_scratch();
};

void require(bool condition) {
  if (!condition) std::abort();
}

bool is_refusal(romcodec_status status) {
  switch (status) {
    case ROMCODEC_INPUT_TOO_LONG:
    case ROMCODEC_PACKED_TOO_LARGE:
    case ROMCODEC_ODD_LENGTH:
    case ROMCODEC_PARTIAL_GROUP:
    case ROMCODEC_PARTIAL_ROW:
    case ROMCODEC_TOO_LONG_FOR_HEADER:
    case ROMCODEC_EMPTY_INPUT:
    case ROMCODEC_NO_ENCODER:
    case ROMCODEC_MODE_UNAVAILABLE:
      return true;
    case ROMCODEC_OK:
    case ROMCODEC_UNKNOWN_FORMAT:
    case ROMCODEC_UNKNOWN_MODE:
    case ROMCODEC_NULL_ARGUMENT:
    case ROMCODEC_READS_PAST_INPUT:
    case ROMCODEC_OUTPUT_OVERFLOW:
    case ROMCODEC_COPY_BEFORE_START:
    case ROMCODEC_COPY_PAST_OUTPUT:
    case ROMCODEC_BAD_UNPACKED_LENGTH:
    case ROMCODEC_NOT_DECODED_BACK:
      break;
  }
  return false;
}

// The capacities a caller may give: all the room there is, the bound, or a few bytes.
std::size_t capacity_for(unsigned choice, std::size_t bound) {
  switch (choice % 3) {
    case 0:
      return max_block_size;
    case 1:
      return bound;
    default:
      return choice % 61;
  }
}

void fuzz_decode(int format, const byte* data, std::size_t size, std::size_t capacity,
                 std::uint32_t unpacked_length, api_buffers& b) {
  const format_descriptor& descriptor = format_table[format];
  std::memset(b.api_output, 0, sizeof b.api_output);
  std::memset(b.direct_output, 0, sizeof b.direct_output);
  romcodec_decoded found;
  const romcodec_status status =
      romcodec_decode(format, data, size, b.api_output, capacity, unpacked_length, &found);
  const bool takes_length = descriptor.unpacked_length != length_argument::none;
  if (takes_length && unpacked_length > max_block_size) {
    require(status == ROMCODEC_BAD_UNPACKED_LENGTH);
    return;
  }
  const std::size_t window = size < read_window_size ? size : read_window_size;
  const decode_result direct = descriptor.decode(
      byte_view{data, window}, byte_span{b.direct_output, capacity},
      static_cast<std::int32_t>(unpacked_length), byte_span{b.history, history_ring_size});
  require((status == ROMCODEC_OK) == (direct.status == codec_status::ok));
  if (status != ROMCODEC_OK) {
    require(found.produced == 0 && found.consumed == 0);
    return;
  }
  require(found.produced == direct.produced && found.consumed == direct.consumed);
  require(found.data_end == direct.data_end && found.special_codes == direct.special_codes);
  require(found.produced <= capacity && found.consumed <= window);
  require(std::memcmp(b.api_output, b.direct_output, found.produced) == 0);
}

void fuzz_encode(romcodec_context* context, int format, romcodec_mode mode, const byte* data,
                 std::size_t size, unsigned capacity_choice, api_buffers& b) {
  const format_descriptor& descriptor = format_table[format];
  const std::size_t bound = romcodec_encode_bound(format, size);
  const std::size_t capacity = capacity_for(capacity_choice, bound);
  std::size_t packed = 1;
  const romcodec_status status =
      romcodec_encode(context, format, mode, data, size, b.api_output, capacity, &packed);
  if (status != ROMCODEC_OK) {
    require(is_refusal(status) && packed == 0);
    // Only a block larger than the room given may be refused for lack of room, never one the
    // bound promised to hold.
    if (status == ROMCODEC_PACKED_TOO_LARGE && capacity >= bound) require(bound == max_block_size);
    return;
  }
  require(packed <= capacity && packed <= bound && bound <= max_block_size);
  if (mode == ROMCODEC_EXACT) {
    const encode_result direct =
        descriptor.encode(byte_view{data, size}, byte_span{b.direct_output, max_block_size},
                          byte_span{b.history, history_buffer_size}, *b.scratch);
    require(direct.status == codec_status::ok && direct.packed_size == packed);
    require(std::memcmp(b.api_output, b.direct_output, packed) == 0);
  }
  if (packed <= read_window_size) {
    romcodec_decoded found;
    require(romcodec_decode(format, b.api_output, packed, b.direct_output, max_block_size, size,
                            &found) == ROMCODEC_OK);
    require(found.produced == size && std::memcmp(b.direct_output, data, size) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static api_buffers* buffers = new api_buffers();
  static romcodec_context* context = romcodec_context_create();
  if (size < header_size) return 0;
  const int format = data[0] % romcodec_format_count();
  const unsigned operation = data[1];
  std::uint32_t unpacked_length = 0;
  std::memcpy(&unpacked_length, data + 2, sizeof unpacked_length);
  unpacked_length %= max_block_size + 2;  // now and then just past the largest
  data += header_size;
  size -= header_size;
  if (operation & 1) {
    fuzz_decode(format, data, size, capacity_for(operation >> 2, max_block_size), unpacked_length,
                *buffers);
  } else {
    const romcodec_mode mode = operation & 2 ? ROMCODEC_SMALLEST : ROMCODEC_EXACT;
    fuzz_encode(context, format, mode, data, size, operation >> 2, *buffers);
  }
  return 0;
}

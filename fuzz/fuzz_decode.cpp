// Feeds arbitrary bytes to one format's decoder as its read window (and, for the formats that
// take one, an arbitrary unpacked_length from the first four bytes). Any read or write outside
// a buffer is a sanitizer report; a result that claims more than the buffers hold is a crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats.h"

using namespace romcodec;

namespace {

struct decode_buffers {
  byte output[max_block_size] = {};
  byte history[history_buffer_size] = {};
};

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const format_descriptor* format = find_format(ROMCODEC_FUZZ_FORMAT);
  static decode_buffers* buffers = new decode_buffers();
  std::int32_t length = 0;
  if (format->unpacked_length != length_argument::none) {
    if (size < sizeof length) return 0;
    std::memcpy(&length, data, sizeof length);
    data += sizeof length;
    size -= sizeof length;
  }
  // The fuzzer's own buffer ends where the window does, so an over-read is caught at once.
  const std::size_t window = size < read_window_size ? size : read_window_size;
  const decode_result result =
      format->decode(byte_view{data, window}, byte_span{buffers->output, max_block_size}, length,
                     byte_span{buffers->history, history_buffer_size});
  if (result.status == codec_status::ok) {
    require(result.produced <= max_block_size);
    require(result.consumed <= window);
    require(result.data_end <= window);
  }
  return 0;
}

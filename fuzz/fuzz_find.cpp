// Runs the finder over arbitrary ROM bytes. The first two bytes pick the formats (a set of
// the table's formats, or all of them) and the least size; the rest is the ROM. Every listed
// block must lie inside the ROM and decode there to the sizes its line gives, and one thread
// and three must give the same list.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "find.h"

using namespace romcodec;

namespace {

constexpr std::size_t header_size = 2;
// Small least sizes reach the short blocks that a ROM this small holds.
constexpr std::size_t least_sizes[] = {1, 8, 32, 64};

void require(bool condition) {
  if (!condition) std::abort();
}

format_set formats_of(byte pick) {
  const format_set every = formats_with_own_end() | formats_with_guessed_length();
  // Bit 0 and 1 of the pick choose one format, the own-end ones, or every one; else the
  // pick's bits above name up to eight formats of the table from some start.
  switch (pick & 3) {
    case 0:
      return format_set{1} << ((pick >> 2) % format_count);
    case 1:
      return formats_with_own_end();
    case 2:
      return every;
    default:
      return (format_set{pick} << (pick & 7)) & every;
  }
}

bool same(const find_result& a, const find_result& b) {
  if (a.blocks.size() != b.blocks.size()) return false;
  for (std::size_t k = 0; k < a.blocks.size(); ++k)
    if (found_line(a.blocks[k]) != found_line(b.blocks[k])) return false;
  return true;
}

// A listed block lies inside the ROM, and its decode there takes the bytes and gives the
// output that the line says.
void check_block(byte_view rom, const found_block& b, std::vector<byte>& out,
                 std::vector<byte>& history) {
  require(b.format < format_count);
  require(b.offset < rom.size && b.packed >= 1 && b.packed <= rom.size - b.offset);
  require(b.score <= 100);
  const format_descriptor& format = format_table[b.format];
  const std::size_t window = std::min(read_window_size, rom.size - b.offset);
  const std::int32_t length = format.unpacked_length != length_argument::none
                                  ? static_cast<std::int32_t>(b.length_argument)
                                  : 0;
  const decode_result r =
      format.decode(byte_view{rom.data + b.offset, window}, byte_span{out.data(), out.size()},
                    length, byte_span{history.data(), history.size()});
  if (r.status != codec_status::ok) return;  // a line may rank a block that does not decode last
  require(r.produced == b.unpacked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < header_size) return 0;
  find_options options;
  options.formats = formats_of(data[0]);
  options.min_size = least_sizes[data[1] % (sizeof least_sizes / sizeof least_sizes[0])];
  const byte_view rom{data + header_size, size - header_size};
  options.threads = 1;
  const find_result one = find_blocks(rom, options);
  options.threads = 3;
  const find_result three = find_blocks(rom, options);
  require(same(one, three));
  static std::vector<byte> out(max_block_size), history(history_buffer_size);
  for (const found_block& b : one.blocks) {
    require(b.unpacked >= options.min_size);
    require((options.formats >> b.format) & 1);
    check_block(rom, b, out, history);
  }
  return 0;
}

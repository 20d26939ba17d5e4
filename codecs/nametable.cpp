// nametable format: rows of 16 two-byte entries. Each packed row is a count byte, that many
// fill pairs (a 16-bit little-endian mask, bit 15 for entry 0, and the value it fills), then
// every entry no mask selects. A byte of 0x80 or more where a count is expected ends the block.
#include <cstdint>

#include "byte_writer.h"
#include "codecs.h"
#include "decode_failure.h"

namespace romcodec {
namespace {

constexpr std::size_t entries_per_row = 16;
constexpr std::size_t entry_size = 2;
constexpr std::size_t row_size = entries_per_row * entry_size;
constexpr std::size_t fill_pair_size = 4;
// Count bytes run from 0x00 to 0x7F; anything from here up ends the block.
constexpr byte first_end_byte = 0x80;
constexpr byte encoder_end_byte = 0xFF;

constexpr std::uint16_t entry_bit(std::size_t entry) {
  return static_cast<std::uint16_t>(0x8000u >> entry);
}

// Decodes one row whose count byte is read, from src at `next` into `row`. False, with
// nothing read past src, when the row runs past it. Clears `packer_forms` for a fill pair the
// packer does not write: one that fills fewer than two entries, or entries an earlier pair
// of the row fills.
bool unpack_row(byte_view src, std::size_t& next, std::size_t pairs, byte* row,
                bool& packer_forms) {
  std::uint16_t covered = 0;
  for (std::size_t p = 0; p < pairs; ++p) {
    if (src.size - next < fill_pair_size) return false;
    const byte* pair = src.data + next;
    next += fill_pair_size;
    const std::uint16_t mask = static_cast<std::uint16_t>(pair[0] | pair[1] << 8);
    // Clearing the lowest bit leaves a bit only in a mask of two or more.
    if ((mask & (mask - 1)) == 0 || (covered & mask) != 0) packer_forms = false;
    // A later pair overwrites an earlier one where their masks overlap.
    for (std::size_t e = 0; e < entries_per_row; ++e) {
      if (mask & entry_bit(e)) {
        row[e * entry_size] = pair[2];
        row[e * entry_size + 1] = pair[3];
      }
    }
    covered |= mask;
  }
  for (std::size_t e = 0; e < entries_per_row; ++e) {
    if (covered & entry_bit(e)) continue;
    if (src.size - next < entry_size) return false;
    row[e * entry_size] = src.data[next];
    row[e * entry_size + 1] = src.data[next + 1];
    next += entry_size;
  }
  return true;
}

void pack_row(const byte* row, byte_writer& out) {
  std::uint16_t value[entries_per_row];
  for (std::size_t e = 0; e < entries_per_row; ++e)
    value[e] = static_cast<std::uint16_t>(row[e * entry_size] | row[e * entry_size + 1] << 8);
  // Each pair covers every entry of its value, so an uncovered entry's count among the
  // uncovered entries is its count in the whole row.
  std::size_t count[entries_per_row];
  for (std::size_t i = 0; i < entries_per_row; ++i) {
    count[i] = 0;
    for (std::size_t k = 0; k < entries_per_row; ++k)
      count[i] += value[k] == value[i];
  }
  const std::size_t count_at = out.size;
  out.put(0);
  std::uint16_t covered = 0;
  byte pairs = 0;
  for (;;) {
    std::size_t best = 0;
    std::size_t best_count = 0;
    for (std::size_t i = 0; i < entries_per_row; ++i) {
      // Strictly greater: among equal counts the lowest-numbered entry's value wins.
      if (!(covered & entry_bit(i)) && count[i] > best_count) {
        best = i;
        best_count = count[i];
      }
    }
    // A value that occurs once costs less as a single entry than as a pair.
    if (best_count <= 1) break;
    std::uint16_t mask = 0;
    for (std::size_t k = 0; k < entries_per_row; ++k) {
      if (value[k] == value[best]) mask |= entry_bit(k);
    }
    out.put(static_cast<byte>(mask & 0xFF));
    out.put(static_cast<byte>(mask >> 8));
    out.put_bytes(row + best * entry_size, entry_size);
    covered |= mask;
    ++pairs;
  }
  out.patch(count_at, pairs);
  for (std::size_t e = 0; e < entries_per_row; ++e) {
    if (!(covered & entry_bit(e))) out.put_bytes(row + e * entry_size, entry_size);
  }
}

}  // namespace

// Decodes rows of 32 bytes up to the first byte of 0x80 or more where a count stands. Never
// reads outside src, nor writes outside dst; `consumed` lies just past the end byte.
decode_result decode_nametable(byte_view src, byte_span dst) {
  decode_result result{codec_status::ok, 0, 0, 0, 0};
  std::size_t next = 0;
  bool packer_forms = true;
  for (;;) {
    if (next >= src.size) {
      return decode_failure(codec_status::reads_past_input, result.produced, 0);
    }
    const byte count = src.data[next++];
    if (count >= first_end_byte) {
      packer_forms = packer_forms && count == encoder_end_byte;
      break;
    }
    if (dst.size - result.produced < row_size) {
      return decode_failure(codec_status::output_overflow, result.produced, 0);
    }
    if (!unpack_row(src, next, count, dst.data + result.produced, packer_forms)) {
      return decode_failure(codec_status::reads_past_input, result.produced, 0);
    }
    result.produced += row_size;
  }
  result.consumed = next;
  result.packer_forms = packer_forms;
  result.header_agrees = true;
  return result;
}

// Refuses lengths that are not whole rows of 32 bytes; the empty input packs to FF. Fill
// pairs come in order of falling frequency. Never writes outside dst, nor reads outside in.
encode_result encode_nametable(byte_view in, byte_span dst) {
  if (in.size % row_size != 0) return encode_result{codec_status::partial_row, 0};
  byte_writer out(dst);
  for (std::size_t i = 0; i < in.size; i += row_size)
    pack_row(in.data + i, out);
  out.put(encoder_end_byte);
  if (out.overflowed()) return encode_result{codec_status::packed_too_large, 0};
  return encode_result{codec_status::ok, out.size};
}

}  // namespace romcodec

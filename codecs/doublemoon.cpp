// doublemoon format: a mask section with one bit per unpacked byte (1: the next data byte,
// 0: a 00 byte), then the data section with the non-zero bytes in order. The block holds no
// length; the script gives it.
#include "codecs.h"
#include "decode_failure.h"

namespace romcodec {
namespace {

constexpr std::size_t bits_per_mask_byte = 8;

}  // namespace

// Produces exactly unpacked_length bytes. For a length that is not a multiple of 8 the last,
// partly used mask byte is also the first data byte, as the layout places them. Never reads
// outside src, nor writes outside dst; `consumed` is the end of the mask section and
// `data_end` the data read position when decoding stops.
decode_result decode_doublemoon(byte_view src, byte_span dst, std::int32_t unpacked_length) {
  if (unpacked_length < 0 || static_cast<std::size_t>(unpacked_length) > max_block_size) {
    return decode_failure(codec_status::bad_unpacked_length, 0, 0);
  }
  const std::size_t length = static_cast<std::size_t>(unpacked_length);
  if (length > dst.size) {
    return decode_failure(codec_status::output_overflow, 0, 0);
  }
  std::size_t mask_next = 0;
  std::size_t data_next = length / bits_per_mask_byte;
  byte mask = 0;
  std::size_t bits_left = 0;
  // The packer takes whole groups of 8 and keeps only the non-zero bytes as data.
  bool packer_forms = length % bits_per_mask_byte == 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (bits_left == 0) {
      if (mask_next >= src.size) {
        return decode_failure(codec_status::reads_past_input, 0, 0);
      }
      mask = src.data[mask_next++];
      bits_left = bits_per_mask_byte;
    }
    byte value = 0;
    if (mask & 0x80) {
      if (data_next >= src.size) {
        return decode_failure(codec_status::reads_past_input, 0, 0);
      }
      value = src.data[data_next++];
      if (value == 0) packer_forms = false;
    }
    dst.data[i] = value;
    mask = static_cast<byte>(mask << 1);
    --bits_left;
  }
  decode_result result{codec_status::ok, length, mask_next, data_next, 0};
  result.packer_forms = packer_forms;
  result.header_agrees = true;
  return result;
}

// Refuses lengths that are not a multiple of 8, whose last mask byte would overlap the data.
// The empty input packs to nothing. Never writes outside dst, nor reads outside in.
encode_result encode_doublemoon(byte_view in, byte_span dst) {
  if (in.size % bits_per_mask_byte != 0) return encode_result{codec_status::partial_group, 0};
  const std::size_t mask_size = in.size / bits_per_mask_byte;
  std::size_t packed_size = mask_size;
  for (std::size_t i = 0; i < in.size; ++i)
    packed_size += in.data[i] != 0;
  if (packed_size > dst.size) return encode_result{codec_status::packed_too_large, 0};
  std::size_t data_next = mask_size;
  for (std::size_t group = 0; group < mask_size; ++group) {
    unsigned mask = 0;
    for (std::size_t k = 0; k < bits_per_mask_byte; ++k) {
      const byte value = in.data[group * bits_per_mask_byte + k];
      mask = mask << 1 | (value != 0);
      if (value != 0) dst.data[data_next++] = value;
    }
    dst.data[group] = static_cast<byte>(mask);
  }
  return encode_result{codec_status::ok, packed_size};
}

}  // namespace romcodec

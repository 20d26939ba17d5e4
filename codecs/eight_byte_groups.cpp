// sprite and super_ghouls formats: the data in groups of 8 bytes, each packed as a mask byte,
// a common byte and the group's other bytes. In sprite a mask bit 1 stands for the common
// byte and a mask byte 00 ends the block; in super_ghouls a mask bit 1 stands for a literal
// byte and the script gives the length.
#include "byte_writer.h"
#include "codecs.h"
#include "decode_failure.h"

namespace romcodec {
namespace {

constexpr std::size_t group_size = 8;
// The mask byte and the common byte before a group's literal bytes.
constexpr std::size_t group_head_size = 2;
constexpr byte sprite_end_mask = 0x00;
// Both encoders close the block with this byte.
constexpr byte closing_byte = 0x00;

// Which mask bit value calls for a literal byte.
enum class mask_sense { literal_on_0, literal_on_1 };
constexpr mask_sense sprite_sense = mask_sense::literal_on_0;
constexpr mask_sense super_ghouls_sense = mask_sense::literal_on_1;

unsigned mask_bit(bool literal, mask_sense sense) {
  return literal == (sense == mask_sense::literal_on_1) ? 1u : 0u;
}

bool calls_for_literal(unsigned bit, mask_sense sense) {
  return bit == mask_bit(true, sense);
}

// Unpacks one group whose mask and common byte are read, taking its literal bytes from src at
// `next`. False, with nothing read past src, when a literal lies past it. Clears
// `packer_forms` for a group the packer does not write: one whose common byte stands nowhere,
// or with a literal equal to it (the packer gives every byte equal to the common one its bit).
bool unpack_group(byte_view src, std::size_t& next, byte mask, byte common, mask_sense sense,
                  byte* out, bool& packer_forms) {
  bool common_used = false;
  for (std::size_t k = 0; k < group_size; ++k) {
    const unsigned bit = (mask >> (7 - k)) & 1u;
    if (!calls_for_literal(bit, sense)) {
      out[k] = common;
      common_used = true;
    } else if (next < src.size) {
      out[k] = src.data[next++];
      if (out[k] == common) packer_forms = false;
    } else {
      return false;
    }
  }
  if (!common_used) packer_forms = false;
  return true;
}

// The group's most frequent byte; among equally frequent bytes the one that occurs first.
byte common_byte(const byte* group) {
  byte common = group[0];
  std::size_t best = 0;
  for (std::size_t j = 0; j < group_size; ++j) {
    std::size_t count = 0;
    for (std::size_t m = 0; m < group_size; ++m)
      count += group[m] == group[j];
    // Strictly greater: a later byte as frequent as an earlier one does not replace it.
    if (count > best) {
      best = count;
      common = group[j];
    }
  }
  return common;
}

encode_result encode_groups(byte_view in, byte_span dst, mask_sense sense) {
  if (in.size % group_size != 0) return encode_result{codec_status::partial_group, 0};
  byte_writer out(dst);
  for (std::size_t i = 0; i < in.size; i += group_size) {
    const byte* group = in.data + i;
    const byte common = common_byte(group);
    unsigned mask = 0;
    for (std::size_t m = 0; m < group_size; ++m) {
      mask = mask << 1 | mask_bit(group[m] != common, sense);
    }
    out.put(static_cast<byte>(mask));
    out.put(common);
    for (std::size_t m = 0; m < group_size; ++m) {
      if (group[m] != common) out.put(group[m]);
    }
  }
  out.put(closing_byte);
  if (out.overflowed()) return encode_result{codec_status::packed_too_large, 0};
  return encode_result{codec_status::ok, out.size};
}

}  // namespace

// Decodes groups up to a mask byte 00. Never reads outside src, nor writes outside dst;
// `consumed` counts the closing 00.
decode_result decode_sprite(byte_view src, byte_span dst) {
  decode_result result{codec_status::ok, 0, 0, 0, 0};
  std::size_t next = 0;
  bool packer_forms = true;
  for (;;) {
    if (next >= src.size) {
      return decode_failure(codec_status::reads_past_input, result.produced, 0);
    }
    const byte mask = src.data[next++];
    if (mask == sprite_end_mask) break;
    if (next >= src.size) {
      return decode_failure(codec_status::reads_past_input, result.produced, 0);
    }
    const byte common = src.data[next++];
    if (dst.size - result.produced < group_size) {
      return decode_failure(codec_status::output_overflow, result.produced, 0);
    }
    if (!unpack_group(src, next, mask, common, sprite_sense, dst.data + result.produced,
                      packer_forms)) {
      return decode_failure(codec_status::reads_past_input, result.produced, 0);
    }
    result.produced += group_size;
  }
  result.consumed = next;
  result.packer_forms = packer_forms;
  result.header_agrees = true;
  return result;
}

// Always ends with the closing 00, so the empty input packs to 00. Never writes outside dst,
// nor reads outside in.
encode_result encode_sprite(byte_view in, byte_span dst) {
  return encode_groups(in, dst, sprite_sense);
}

// Decodes whole groups until at least unpacked_length bytes exist (up to 7 more), nothing for
// a length of 0 or below. Never reads outside src, nor writes outside dst; `consumed` counts
// the groups' bytes, not the 00 that the encoder writes behind them. Only a length of whole
// groups with that 00 behind them can be the packer's.
decode_result decode_super_ghouls(byte_view src, byte_span dst, std::int32_t unpacked_length) {
  decode_result result{codec_status::ok, 0, 0, 0, 0};
  result.header_agrees = true;
  if (unpacked_length <= 0) {
    // The empty input's block is the 00 alone.
    result.packer_forms = unpacked_length == 0 && src.size > 0 && src.data[0] == closing_byte;
    return result;
  }
  const std::size_t length = static_cast<std::size_t>(unpacked_length);
  const std::size_t groups = length / group_size + (length % group_size != 0);
  if (groups > dst.size / group_size) {
    return decode_failure(codec_status::output_overflow, result.produced, 0);
  }
  std::size_t next = 0;
  bool packer_forms = length % group_size == 0;
  for (std::size_t g = 0; g < groups; ++g) {
    if (src.size - next < group_head_size) {
      return decode_failure(codec_status::reads_past_input, result.produced, 0);
    }
    const byte mask = src.data[next];
    const byte common = src.data[next + 1];
    next += group_head_size;
    if (!unpack_group(src, next, mask, common, super_ghouls_sense, dst.data + result.produced,
                      packer_forms)) {
      return decode_failure(codec_status::reads_past_input, result.produced, 0);
    }
    result.produced += group_size;
  }
  result.consumed = next;
  result.packer_forms = packer_forms && next < src.size && src.data[next] == closing_byte;
  return result;
}

// Closes the block with a 00 that the decoder never reads but the size test counts. Never
// writes outside dst, nor reads outside in.
encode_result encode_super_ghouls(byte_view in, byte_span dst) {
  return encode_groups(in, dst, super_ghouls_sense);
}

}  // namespace romcodec

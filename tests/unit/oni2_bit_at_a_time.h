// oni2's codec as it first stood, moving one bit at a time: the reference that the codec's
// whole-code bit reader and writer are compared against, output, status and all.
#pragma once

#include "byte_writer.h"
#include "codecs.h"
#include "decode_failure.h"

namespace romcodec::testing::oni2_bit_at_a_time {

constexpr std::size_t header_size = 2;
constexpr std::size_t pair_size = 2;
constexpr int codes_per_pair = 4;
// The header holds 2n in 16 bits, so n stays below this.
constexpr std::size_t max_input_length = 0x8000;
constexpr unsigned repeat_bit = 1;

// One code's two 2-bit fields: a for the pair's first byte, b for its second.
struct code_fields {
  unsigned a = 0;
  unsigned b = 0;
};

// Takes bits from the stream, first bit in bit 7, fetching a byte only when a bit is needed.
class bit_reader {
 public:
  bit_reader(byte_view src, std::size_t start) : src_(src), next_(start) {}

  // False when the bit would come from past the end of src.
  bool take(unsigned& bit) {
    if (bits_left_ == 0) {
      if (next_ >= src_.size) return false;
      current_ = src_.data[next_++];
      bits_left_ = 8;
    }
    bit = (current_ >> 7) & 1u;
    current_ = static_cast<byte>(current_ << 1);
    --bits_left_;
    return true;
  }

  // The position of the first byte not fetched.
  std::size_t next() const { return next_; }
  // The bits of the last byte fetched that were not taken are all 0.
  bool rest_is_zero() const { return current_ == 0; }

 private:
  byte_view src_;
  std::size_t next_;
  byte current_ = 0;
  int bits_left_ = 0;
};

// Reads one code: a repeat leaves `previous` as it is, a literal replaces it. `literal` says
// which it was.
inline bool read_code(bit_reader& reader, code_fields& previous, bool& literal) {
  unsigned kind = 0;
  if (!reader.take(kind)) return false;
  literal = kind != repeat_bit;
  if (kind == repeat_bit) return true;
  unsigned b_high = 0, a_high = 0, b_low = 0, a_low = 0;
  if (!reader.take(b_high) || !reader.take(a_high) || !reader.take(b_low) || !reader.take(a_low)) {
    return false;
  }
  previous.a = a_high << 1 | a_low;
  previous.b = b_high << 1 | b_low;
  return true;
}

// Appends bits, first bit in bit 7; flush() fills the last byte with 0 bits.
class bit_writer {
 public:
  explicit bit_writer(byte_writer& out) : out_(out) {}

  void put(unsigned bit) {
    accumulator_ = static_cast<byte>(accumulator_ << 1 | (bit & 1u));
    if (++count_ == 8) {
      out_.put(accumulator_);
      accumulator_ = 0;
      count_ = 0;
    }
  }

  void flush() {
    while (count_ != 0)
      put(0);
  }

 private:
  byte_writer& out_;
  byte accumulator_ = 0;
  int count_ = 0;
};

inline void write_code(bit_writer& writer, code_fields code) {
  writer.put(0);
  writer.put(code.b >> 1);
  writer.put(code.a >> 1);
  writer.put(code.b);
  writer.put(code.a);
}

inline codec_status length_refusal(std::size_t n) {
  // 00 00 would decode to one pair taken from whatever follows the header.
  if (n == 0) return codec_status::empty_input;
  if (n % pair_size != 0) return codec_status::odd_length;
  if (n >= max_input_length) return codec_status::too_long_for_header;
  return codec_status::ok;
}

// Decodes at least one pair whatever the header says; the previous code starts as 0000.
// Never reads outside src, nor writes outside dst; `consumed` counts the header and every
// stream byte from which a bit was taken.
inline decode_result decode(byte_view src, byte_span dst) {
  decode_result result{codec_status::ok, 0, 0, 0, 0};
  if (src.size < header_size) {
    return decode_failure(codec_status::reads_past_input, result.produced, 0);
  }
  // Bit 0 of the header carries nothing: two codes fill half a pair.
  long remaining = (src.data[0] | src.data[1] << 8) / 2;
  const unsigned header = src.data[0] | src.data[1] << 8;
  bit_reader reader(src, header_size);
  code_fields previous;
  // The packer's first code is a literal, a literal never repeats the code before it (that
  // is a repeat's job), and it fills the last byte with 0 bits.
  bool packer_forms = true;
  bool first_code = true;
  do {
    if (dst.size - result.produced < pair_size) {
      return decode_failure(codec_status::output_overflow, result.produced, 0);
    }
    unsigned first = 0, second = 0;
    for (int k = 0; k < codes_per_pair; ++k) {
      const code_fields before = previous;
      bool literal = false;
      if (!read_code(reader, previous, literal)) {
        return decode_failure(codec_status::reads_past_input, result.produced, 0);
      }
      if (first_code ? !literal : literal && before.a == previous.a && before.b == previous.b) {
        packer_forms = false;
      }
      first_code = false;
      const int shift = 6 - 2 * k;
      first |= previous.a << shift;
      second |= previous.b << shift;
    }
    dst.data[result.produced++] = static_cast<byte>(first);
    dst.data[result.produced++] = static_cast<byte>(second);
    remaining -= 2;
  } while (remaining > 0);
  result.consumed = reader.next();
  result.packer_forms = packer_forms && reader.rest_is_zero();
  // The packer's header is twice the byte count, and it packs whole pairs.
  result.header_agrees = header == 2 * result.produced;
  return result;
}

// Refuses the empty input, odd lengths and lengths whose double does not fit the header.
// The first code is always a literal. Never writes outside dst, nor reads outside in.
inline encode_result encode(byte_view in, byte_span dst) {
  const codec_status refusal = length_refusal(in.size);
  if (refusal != codec_status::ok) return encode_result{refusal, 0};
  byte_writer out(dst);
  const std::size_t codes = 2 * in.size;
  out.put(static_cast<byte>(codes & 0xFF));
  out.put(static_cast<byte>(codes >> 8));
  bit_writer writer(out);
  code_fields previous;
  bool have_previous = false;
  for (std::size_t i = 0; i < in.size; i += pair_size) {
    const byte first = in.data[i];
    const byte second = in.data[i + 1];
    for (int k = 0; k < codes_per_pair; ++k) {
      const int shift = 6 - 2 * k;
      const code_fields code{(first >> shift) & 3u, (second >> shift) & 3u};
      if (have_previous && code.a == previous.a && code.b == previous.b) {
        writer.put(repeat_bit);
      } else {
        write_code(writer, code);
      }
      previous = code;
      have_previous = true;
    }
  }
  writer.flush();
  if (out.overflowed()) return encode_result{codec_status::packed_too_large, 0};
  return encode_result{codec_status::ok, out.size};
}

}  // namespace romcodec::testing::oni2_bit_at_a_time

// oni2 format: byte pairs holding eight 2-bit values (low bits in the first byte, high bits
// in the second), coded two values at a time as 4-bit codes. A code equal to the previous one
// costs a single 1 bit; any other is a 0 bit and the four code bits. The 16-bit little-endian
// header holds twice the unpacked length, which is also the number of codes.
//
// The stream is read and written a whole pair of four codes at a time: a pair's codes are one
// 16-bit word (see pair_codes), its bits move through a 64-bit window, and a table turns the
// next 10 bits into two codes, or two codes into their bits.
#include <array>
#include <cstdint>
#include <cstring>

#include "byte_writer.h"
#include "codecs.h"
#include "decode_failure.h"

namespace romcodec {
namespace {

constexpr std::size_t header_size = 2;
constexpr std::size_t pair_size = 2;
constexpr int code_bits = 4;
constexpr unsigned code_mask = 0xF;
// The header holds 2n in 16 bits, so n stays below this.
constexpr std::size_t max_input_length = 0x8000;
constexpr unsigned repeat_bit = 1;
constexpr unsigned repeat_length = 1;
// A literal: a 0 bit, then the code.
constexpr unsigned literal_length = 1 + code_bits;
// Above any code: what the first code is compared with, as it has no previous code.
constexpr unsigned no_code = code_mask + 1;
// Two codes take at most this many bits.
constexpr unsigned two_code_bits = 2 * literal_length;
// And a pair's four codes twice as many.
constexpr unsigned pair_bits = 2 * two_code_bits;
// A repeat takes the value of the code before it: that value in both nibbles of a byte.
constexpr unsigned both_nibbles = 0x11;

// What the next two_code_bits bits of the stream make of the next two codes. The two codes'
// byte (the first in bits 7-4) is `literals | (c * both_nibbles & repeat_mask)`, c the code
// before them.
struct two_codes {
  // Bit c is set where, after the code c (no_code at the start), a literal among the two
  // would repeat the code before it: the first literal's value, or every bit where the
  // second literal repeats the first. The packer's literals repeat no code.
  std::uint32_t repeating_after;
  byte literals;     // the literals' values where they stand, and where a repeat repeats one
  byte repeat_mask;  // the nibbles that repeat c: F0 for a first repeat, FF for two
  byte length;       // the bits that the two codes take
};

constexpr std::array<two_codes, 1u << two_code_bits> make_decode_table() {
  std::array<two_codes, 1u << two_code_bits> table{};
  for (unsigned bits = 0; bits < table.size(); ++bits) {
    two_codes& entry = table[bits];
    unsigned left = two_code_bits;  // the bits not yet read, at the bottom of `bits`
    unsigned values[2] = {0, 0};
    bool literal[2] = {false, false};
    for (int k = 0; k < 2; ++k) {
      literal[k] = (bits >> (left - 1) & 1) != repeat_bit;
      const unsigned length = literal[k] ? literal_length : repeat_length;
      if (literal[k]) values[k] = bits >> (left - length) & code_mask;
      left -= length;
    }
    entry.length = static_cast<byte>(two_code_bits - left);
    if (literal[0]) {
      entry.literals = static_cast<byte>(values[0] << code_bits);
      entry.literals |= static_cast<byte>(literal[1] ? values[1] : values[0]);
      entry.repeating_after = literal[1] && values[1] == values[0] ? ~0u : 1u << values[0];
    } else {
      entry.repeat_mask = literal[1] ? 0xF0 : 0xFF;
      entry.literals = static_cast<byte>(literal[1] ? values[1] : 0);
      if (literal[1]) entry.repeating_after = 1u << values[1];
    }
  }
  return table;
}

constexpr std::array<two_codes, 1u << two_code_bits> decode_table = make_decode_table();

// The bits of two codes (`bits << 4 | length`), by the two codes' byte (the first in bits 7-4)
// plus repeats_before when the first repeats the code before them.
constexpr unsigned repeats_before = 0x100;
constexpr unsigned length_bits = 4;
constexpr unsigned length_mask = (1u << length_bits) - 1;

constexpr std::array<std::uint16_t, 2 * repeats_before> make_encode_table() {
  std::array<std::uint16_t, 2 * repeats_before> table{};
  for (unsigned index = 0; index < table.size(); ++index) {
    const unsigned first = index >> code_bits & code_mask;
    const unsigned second = index & code_mask;
    unsigned bits = 0;
    unsigned length = 0;
    if (index & repeats_before) {
      bits = repeat_bit;
      length = repeat_length;
    } else {
      bits = first;
      length = literal_length;
    }
    if (second == first) {
      bits = bits << repeat_length | repeat_bit;
      length += repeat_length;
    } else {
      bits = bits << literal_length | second;
      length += literal_length;
    }
    table[index] = static_cast<std::uint16_t>(bits << length_bits | length);
  }
  return table;
}

constexpr std::array<std::uint16_t, 2 * repeats_before> encode_table = make_encode_table();

// A code's bits in stream order are b_high a_high b_low a_low, b from the pair's second byte
// and a from its first, the pair's first code from bits 7-6. Spreading the first byte's bits
// to the even bits of a word and the second's to the odd ones gives every code in that order,
// the first code in the top nibble: the pair's codes are spread[first] | spread[second] << 1.
constexpr std::array<std::uint16_t, 256> make_spread_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned value = 0; value < table.size(); ++value) {
    for (unsigned bit = 0; bit < 8; ++bit)
      table[value] = static_cast<std::uint16_t>(table[value] | (value >> bit & 1) << 2 * bit);
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> spread = make_spread_table();

// The other way for two codes: what they give of the pair's first byte in bits 0-3 and of its
// second in bits 8-11.
constexpr std::array<std::uint16_t, 256> make_gather_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned codes = 0; codes < table.size(); ++codes) {
    for (unsigned bit = 0; bit < 4; ++bit) {
      const unsigned first = codes >> 2 * bit & 1;
      const unsigned second = codes >> (2 * bit + 1) & 1;
      table[codes] = static_cast<std::uint16_t>(table[codes] | first << bit | second << (8 + bit));
    }
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> gather = make_gather_table();

std::uint32_t pair_codes(byte first, byte second) {
  return spread[first] | static_cast<std::uint32_t>(spread[second]) << 1;
}

// The 8 bytes at p, the first one highest.
std::uint64_t load_big_endian_64(const byte* p) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return __builtin_bswap64(value);
#else
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i)
    value = value << 8 | p[i];
  return value;
#endif
}

// Takes bits from the stream, first bit in bit 7, through a 64-bit window whose top `count_`
// bits are the stream's next bits. Below them the window may hold the leading bits of the
// next byte not yet counted, never anything else.
class bit_reader {
 public:
  bit_reader(byte_view src, std::size_t start) : src_(src), next_(start) {}

  // Fills the window to at least 57 bits, or with every byte that src has left.
  void refill() {
    if (src_.size - next_ >= sizeof(std::uint64_t)) {
      window_ |= load_big_endian_64(src_.data + next_) >> count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56 && next_ < src_.size) {
      window_ |= std::uint64_t{src_.data[next_++]} << (56 - count_);
      count_ += 8;
    }
  }

  std::uint64_t window() const { return window_; }
  unsigned count() const { return count_; }

  // Takes `length` bits, no more than count(); `rest` is the window shifted past them.
  void take(unsigned length, std::uint64_t rest) {
    window_ = rest;
    count_ -= length;
  }

  // The position of the first byte from which no bit was taken.
  std::size_t next() const { return next_ - (count_ >> 3); }
  // The bits of the last byte from which a bit was taken that were not taken are all 0.
  bool rest_is_zero() const {
    const unsigned left = count_ & 7;
    return left == 0 || window_ >> (64 - left) == 0;
  }

 private:
  byte_view src_;
  std::size_t next_;
  std::uint64_t window_ = 0;
  unsigned count_ = 0;
};

// Appends bits, first bit in bit 7, four whole bytes at a time; flush() writes the rest and
// fills the last byte with 0 bits.
class bit_writer {
 public:
  explicit bit_writer(byte_writer& out) : out_(out) {}

  // Appends the low `length` bits of `bits`, the highest first; length is at most 32.
  void put(std::uint32_t bits, unsigned length) {
    pending_ = pending_ << length | bits;
    count_ += length;
    if (count_ >= 32) {
      count_ -= 32;
      put_top(static_cast<std::uint32_t>(pending_ >> count_), 4);
    }
  }

  void flush() {
    if (count_ == 0) return;
    put_top(static_cast<std::uint32_t>(pending_ << (32 - count_)), (count_ + 7) / 8);
    count_ = 0;
  }

 private:
  // Writes the top `count` bytes of word, the highest first.
  void put_top(std::uint32_t word, unsigned count) {
    const byte bytes[4] = {static_cast<byte>(word >> 24), static_cast<byte>(word >> 16),
                           static_cast<byte>(word >> 8), static_cast<byte>(word)};
    out_.put_bytes(bytes, count);
  }

  byte_writer& out_;
  std::uint64_t pending_ = 0;  // the last count_ bits are still to be written
  unsigned count_ = 0;
};

codec_status length_refusal(std::size_t n) {
  // 00 00 would decode to one pair taken from whatever follows the header.
  if (n == 0) return codec_status::empty_input;
  if (n % pair_size != 0) return codec_status::odd_length;
  if (n >= max_input_length) return codec_status::too_long_for_header;
  return codec_status::ok;
}

}  // namespace

// Decodes at least one pair whatever the header says; the previous code starts as 0000.
// Never reads outside src, nor writes outside dst; `consumed` counts the header and every
// stream byte from which a bit was taken.
decode_result decode_oni2(byte_view src, byte_span dst) {
  decode_result result{codec_status::ok, 0, 0, 0, 0};
  if (src.size < header_size) {
    return decode_failure(codec_status::reads_past_input, result.produced, 0);
  }
  const unsigned header = src.data[0] | src.data[1] << 8;
  // The header counts codes, two to a byte: its bit 0 carries nothing, an odd byte count
  // still takes a whole pair, and a header below 4 gives one pair.
  const std::size_t unpacked_length = header / 2;
  const std::size_t pairs = unpacked_length <= 2 ? 1 : (unpacked_length + 1) / pair_size;
  // Each pair is checked for room before its codes are read.
  const std::size_t fitting = pairs < dst.size / pair_size ? pairs : dst.size / pair_size;
  bit_reader reader(src, header_size);
  reader.refill();
  unsigned previous = 0;
  // The packer's first code is a literal, a literal never repeats the code before it (that
  // is a repeat's job), and it fills the last byte with 0 bits. `compared` is the code a
  // literal must differ from.
  unsigned compared = no_code;
  std::uint32_t repeating = 0;  // bit 0 set once a literal repeated the code before it
  const bool first_is_literal = reader.window() >> 63 != repeat_bit;
  for (std::size_t pair = 0; pair < fitting; ++pair) {
    // With fewer bits than a pair may take, the window after a refill holds every bit left.
    if (reader.count() < pair_bits) reader.refill();
    // The pair's four codes are decoded from the window, two at a time, without a check
    // each: if they need more bits than the window holds then the stream ends inside one of
    // them, whatever the bits past the end made of the rest.
    std::uint64_t window = reader.window();
    unsigned length = 0;
    unsigned bytes = 0;  // the first byte in bits 0-7, the second in bits 8-15
    for (int half = 0; half < 2; ++half) {
      const two_codes& two = decode_table[window >> (64 - two_code_bits)];
      repeating |= two.repeating_after >> compared;
      const unsigned codes = two.literals | (previous * both_nibbles & two.repeat_mask);
      bytes = bytes << code_bits | gather[codes];
      previous = codes & code_mask;
      compared = previous;
      window <<= two.length;
      length += two.length;
    }
    if (length > reader.count()) {
      return decode_failure(codec_status::reads_past_input, result.produced, 0);
    }
    reader.take(length, window);
    dst.data[result.produced++] = static_cast<byte>(bytes);
    dst.data[result.produced++] = static_cast<byte>(bytes >> 8);
  }
  if (fitting < pairs) return decode_failure(codec_status::output_overflow, result.produced, 0);
  result.consumed = reader.next();
  result.packer_forms = first_is_literal && (repeating & 1) == 0 && reader.rest_is_zero();
  // The packer's header is twice the byte count, and it packs whole pairs.
  result.header_agrees = header == 2 * result.produced;
  return result;
}

// Refuses the empty input, odd lengths and lengths whose double does not fit the header.
// The first code is always a literal. Never writes outside dst, nor reads outside in.
encode_result encode_oni2(byte_view in, byte_span dst) {
  const codec_status refusal = length_refusal(in.size);
  if (refusal != codec_status::ok) return encode_result{refusal, 0};
  byte_writer out(dst);
  const std::size_t code_count = 2 * in.size;
  out.put(static_cast<byte>(code_count & 0xFF));
  out.put(static_cast<byte>(code_count >> 8));
  bit_writer writer(out);
  // The first code has none before it: any other code than its own stands in, so that it is
  // a literal.
  unsigned previous = (pair_codes(in.data[0], in.data[1]) >> 3 * code_bits) ^ code_mask;
  for (std::size_t i = 0; i < in.size; i += pair_size) {
    const std::uint32_t codes = pair_codes(in.data[i], in.data[i + 1]);
    const unsigned high = codes >> 2 * code_bits;
    const unsigned low = codes & 0xFF;
    const unsigned first =
        encode_table[high | (high >> code_bits == previous ? repeats_before : 0)];
    const unsigned second =
        encode_table[low | (low >> code_bits == (high & code_mask) ? repeats_before : 0)];
    previous = low & code_mask;
    const unsigned second_length = second & length_mask;
    const std::uint32_t bits = (first >> length_bits) << second_length | second >> length_bits;
    const unsigned length = (first & length_mask) + second_length;
    writer.put(bits, length);
  }
  writer.flush();
  if (out.overflowed()) return encode_result{codec_status::packed_too_large, 0};
  return encode_result{codec_status::ok, out.size};
}

}  // namespace romcodec

// oni2's codec, which moves whole codes through a 64-bit window, against the same codec moving
// one bit at a time: the same blocks, and for any stream the same result field for field.
#include <gtest/gtest.h>

#include <string>

#include "codec_test_support.h"
#include "oni2_bit_at_a_time.h"

namespace romcodec {
namespace {

using namespace testing;

constexpr byte dst_filler = 0xA5;

// Packs `in` into a dst of dst_size bytes with both codecs: the same result, and the same bytes
// in the whole of dst (what did not fit included). Returns the result.
encode_result expect_same_block(const std::string& name, const bytes& in, std::size_t dst_size) {
  SCOPED_TRACE(name + " of " + std::to_string(in.size()) + " bytes into " +
               std::to_string(dst_size));
  bytes ours(dst_size, dst_filler);
  bytes theirs(dst_size, dst_filler);
  const encode_result a = encode_oni2({in.data(), in.size()}, {ours.data(), ours.size()});
  const encode_result b =
      oni2_bit_at_a_time::encode({in.data(), in.size()}, {theirs.data(), theirs.size()});
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.packed_size, b.packed_size);
  EXPECT_EQ(ours, theirs);
  return a;
}

// Decodes src, exactly src.size() bytes long so that a read past it is a sanitizer report,
// into a dst of dst_size bytes with both codecs.
void expect_same_decode(const bytes& src, std::size_t dst_size) {
  bytes ours(dst_size, dst_filler);
  bytes theirs(dst_size, dst_filler);
  const decode_result a = decode_oni2({src.data(), src.size()}, {ours.data(), ours.size()});
  const decode_result b =
      oni2_bit_at_a_time::decode({src.data(), src.size()}, {theirs.data(), theirs.size()});
  ASSERT_EQ(a.status, b.status);
  ASSERT_EQ(a.produced, b.produced);
  ASSERT_EQ(a.consumed, b.consumed);
  ASSERT_EQ(a.data_end, b.data_end);
  ASSERT_EQ(a.special_codes, b.special_codes);
  ASSERT_EQ(a.packer_forms, b.packer_forms);
  ASSERT_EQ(a.header_agrees, b.header_agrees);
  ASSERT_EQ(ours, theirs);
}

std::string hex_of(const bytes& src) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (byte b : src) {
    out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// What the encoder meets: every kind of generated data, cut to whole pairs within the
// header's reach.
std::vector<named_input> encoder_inputs(int round, std::size_t n) {
  const format_limits oni2_limits = {{1, 2, 3, 4, 5, 7, 8, 9, 31, 32, 33}, {1, 2, 3, 4, 8, 61}};
  std::vector<named_input> inputs = differential_inputs(round, n, oni2_limits);
  for (named_input& input : inputs) {
    if (input.data.size() >= 0x8000) input.data.resize(0x7FFE);
    input.data.resize(input.data.size() & ~std::size_t{1});
  }
  return inputs;
}

TEST(oni2, differential_whole_code_encoder_packs_as_bit_at_a_time) {
  const int rounds = differential_rounds(2);
  for (int round = 0; round < rounds; ++round) {
    random_bytes rng(2000 + round);
    const std::size_t n = round == 0 ? 0x7FFE : 2 + rng.below(6000);
    for (const named_input& input : encoder_inputs(round, n)) {
      const encode_result whole = expect_same_block(input.name, input.data, max_block_size);
      if (HasFailure()) return;
      if (whole.status != codec_status::ok) continue;
      // Just large enough, too small by one byte, and by more.
      for (std::size_t dst_size :
           {whole.packed_size, whole.packed_size - 1,
            static_cast<std::size_t>(rng.below(static_cast<std::uint32_t>(whole.packed_size)))}) {
        expect_same_block(input.name, input.data, dst_size);
        if (HasFailure()) return;
      }
    }
  }
}

// Every stream of up to two bytes under every header of up to four pairs: each way the bits
// can end inside a code or after it, repeats first, literals equal to the code before them,
// and set bits after the last code.
TEST(oni2, differential_whole_code_decoder_reads_every_short_stream_as_bit_at_a_time) {
  for (unsigned header = 0; header < 16; ++header) {
    for (unsigned stream = 0; stream < 0x10000 + 0x100 + 1; ++stream) {
      bytes src = {static_cast<byte>(header), 0x00};
      if (stream < 0x10000) {
        src.push_back(static_cast<byte>(stream >> 8));
        src.push_back(static_cast<byte>(stream));
      } else if (stream < 0x10100) {
        src.push_back(static_cast<byte>(stream));
      }
      // Room for twice the four pairs.
      expect_same_decode(src, 16);
      if (HasFatalFailure()) FAIL() << "src" << hex_of(src);
    }
  }
}

// Cut, changed and random streams, long and short, with dst just large enough or not.
TEST(oni2, differential_whole_code_decoder_reads_malformed_streams_as_bit_at_a_time) {
  const int rounds = differential_rounds(2);
  for (int round = 0; round < rounds; ++round) {
    random_bytes rng(3000 + round);
    const std::size_t n = round == 0 ? 0x7FFE : 2 + rng.below(6000);
    std::vector<bytes> sources;
    for (const named_input& input : encoder_inputs(round, n)) {
      if (input.data.empty()) continue;
      bytes block(max_block_size);
      const encode_result packed =
          encode_oni2({input.data.data(), input.data.size()}, {block.data(), block.size()});
      ASSERT_EQ(packed.status, codec_status::ok) << input.name;
      block.resize(packed.packed_size);
      sources.push_back(block);
      // Cut inside the last bytes and anywhere.
      for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                              static_cast<std::size_t>(rng.below(block.size()))}) {
        if (cut < block.size()) sources.push_back(bytes(block.begin(), block.end() - cut));
      }
      // Bits changed here and there, so that codes change length; a wrong header.
      bytes changed = block;
      for (int k = 0; k < 4; ++k)
        changed[2 + rng.below(static_cast<std::uint32_t>(block.size() - 2))] ^= 1u << rng.below(8);
      sources.push_back(changed);
      changed[0] = static_cast<byte>(rng.next());
      changed[1] = static_cast<byte>(rng.next());
      sources.push_back(changed);
    }
    // Random streams, and long ones of mostly repeats under a header of up to 0x8000 bytes.
    for (int k = 0; k < 2000; ++k)
      sources.push_back(noise(rng.below(48), rng.next()));
    for (int k = 0; k < 8; ++k) {
      bytes src = noise(2 + rng.below(0x2400), rng.next());
      for (std::size_t i = 2; i < src.size(); ++i) {
        if (rng.below(8) != 0) src[i] = 0xFF;
      }
      src[1] = static_cast<byte>(0x80 | rng.next());
      sources.push_back(src);
    }
    for (const bytes& src : sources) {
      bytes unpacked(max_block_size);
      const decode_result full =
          oni2_bit_at_a_time::decode({src.data(), src.size()}, {unpacked.data(), unpacked.size()});
      for (std::size_t dst_size :
           {max_block_size, full.produced, full.produced - 1,
            static_cast<std::size_t>(rng.below(static_cast<std::uint32_t>(full.produced + 1)))}) {
        if (dst_size > max_block_size) continue;
        expect_same_decode(src, dst_size);
        if (HasFatalFailure()) FAIL() << "src" << hex_of(src) << " into " << dst_size;
      }
    }
  }
}

}  // namespace
}  // namespace romcodec

/*
 * Checks the oni2 format in both directions, on blocks that can mostly be followed bit by bit. A
 * block is a two-byte header, low byte first, then a bit stream read from the top bit of each
 * byte. Four codes make a pair of output bytes, each giving the next two bits, highest first, of
 * the first byte (a) and of the second (b). A 1 bit repeats the previous code, and a 0 bit comes
 * before four bits that interleave b and a.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "codec_test_support.h"

namespace romcodec {
namespace {

using namespace testing;

TEST(oni2, packs_the_examples_byte_for_byte_and_unpacks_them) {
  struct example {
    const char* what;
    bytes input;
    bytes block;
  };
  // The second stream is 00101 1 1 1 for FF 00, then 01010 1 (a = 0, b = 3, twice) and 00101 1 (a
  // = 3, b = 0, twice) for 0F F0: 20 bits, filled up with zeros to 2F 54 B0. The third starts with
  // a literal 0000, although a repeat would decode to the same there.
  const example examples[] = {
      {"repeats carry across pairs", {0xFF, 0x00, 0xFF, 0x00}, {0x08, 0x00, 0x2F, 0xF0}},
      {"literals in the second pair", {0xFF, 0x00, 0x0F, 0xF0}, {0x08, 0x00, 0x2F, 0x54, 0xB0}},
      {"one pair ending on a byte boundary", {0x00, 0x00}, {0x04, 0x00, 0x07}},
      {"two pairs ending on a byte boundary", {0x00, 0x00, 0x55, 0x00}, {0x08, 0x00, 0x07, 0x0F}},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.what);
    const packed p = pack("oni2", e.input, untouched_packed);
    ASSERT_EQ(p.status, codec_status::ok);
    EXPECT_EQ(p.block, e.block);
    const unpacked u = unpack_in_window("oni2", e.block);
    ASSERT_EQ(u.status, codec_status::ok);
    EXPECT_EQ(u.out, e.input);
    EXPECT_EQ(u.consumed, e.block.size());
  }
}

// Even header 0 yields a pair, so no header stands for empty output.
TEST(oni2, headers_below_four_decode_to_one_pair) {
  // The stream 2F is a literal a = 3, b = 0 and three repeats: the pair FF 00.
  for (byte header = 0; header <= 3; ++header) {
    SCOPED_TRACE(static_cast<int>(header));
    const unpacked u = unpack_in_window("oni2", {header, 0x00, 0x2F});
    ASSERT_EQ(u.status, codec_status::ok);
    EXPECT_EQ(u.out, (bytes{0xFF, 0x00}));
    EXPECT_EQ(u.consumed, 3u);
  }
}

TEST(oni2, headers_round_up_to_whole_pairs) {
  // Bit 0 of the header carries nothing, and half a pair's codes make a whole pair: headers
  // 06 00 to 09 00 all decode two pairs.
  for (byte header = 0x06; header <= 0x09; ++header) {
    SCOPED_TRACE(static_cast<int>(header));
    const unpacked u = unpack_in_window("oni2", {header, 0x00, 0x2F, 0x54, 0xB0});
    ASSERT_EQ(u.status, codec_status::ok);
    EXPECT_EQ(u.out, (bytes{0xFF, 0x00, 0x0F, 0xF0}));
    EXPECT_EQ(u.consumed, 5u);
  }
}

TEST(oni2, a_first_code_that_is_a_repeat_decodes_as_zero) {
  // 1 (repeat of 0000), 00101 (a = 3, b = 0), 1, 1.
  const unpacked u = unpack_in_window("oni2", {0x04, 0x00, 0x97});
  ASSERT_EQ(u.status, codec_status::ok);
  EXPECT_EQ(u.out, (bytes{0x3F, 0x00}));
  EXPECT_EQ(u.consumed, 3u);
}

TEST(oni2, header_ffff_decodes_to_0x8000_bytes) {
  // A literal and then repeats only: 0x10000 codes in 0x10004 bits.
  bytes repeats = {0xFF, 0xFF, 0x2F};
  // The literal takes 5 bits and the 0xFFFF repeats one each: 0x2000 bytes and 4 bits, so 0x2001
  // bytes. The 4 bits left over are set, and must not be taken for more codes.
  repeats.resize(2 + 0x2001, 0xFF);
  const unpacked short_block = unpack_in_window("oni2", repeats);
  ASSERT_EQ(short_block.status, codec_status::ok);
  ASSERT_EQ(short_block.out.size(), 0x8000u);
  for (std::size_t i = 0; i < short_block.out.size(); i += 2) {
    ASSERT_EQ(short_block.out[i], 0xFF) << i;
    ASSERT_EQ(short_block.out[i + 1], 0x00) << i;
  }
  EXPECT_EQ(short_block.consumed, 2u + 0x2001);

  // Literals only (zero bytes are literals 0000): 0xA000 stream bytes, past the read window.
  bytes literals = {0xFF, 0xFF};
  // 0x10000 literals of 5 bits each are 0x50000 bits, or 0xA000 bytes.
  literals.resize(2 + 0xA000, 0x00);
  EXPECT_EQ(unpack_in_window("oni2", literals).status, codec_status::reads_past_input);
  const unpacked whole = unpack_in_window("oni2", literals, no_length, literals.size());
  ASSERT_EQ(whole.status, codec_status::ok);
  EXPECT_EQ(whole.out, bytes(0x8000, 0x00));
  EXPECT_EQ(whole.consumed, literals.size());
}

TEST(oni2, decoder_refuses_blocks_past_its_buffers) {
  struct error_case {
    const char* what;
    bytes src;  // the whole of src, no window around it
    std::size_t dst_size;
    codec_status status;
  };
  // 2F holds exactly the first pair's 8 bits. 54 adds a whole literal and a repeat, then only the
  // first two bits of the next literal.
  const error_case cases[] = {
      {"no header", {}, max_block_size, codec_status::reads_past_input},
      {"half a header", {0x08}, max_block_size, codec_status::reads_past_input},
      {"header without stream", {0x08, 0x00}, max_block_size, codec_status::reads_past_input},
      {"stream ends in the second pair",
       {0x08, 0x00, 0x2F},
       max_block_size,
       codec_status::reads_past_input},
      {"stream ends inside a literal",
       {0x08, 0x00, 0x2F, 0x54},
       max_block_size,
       codec_status::reads_past_input},
      {"no room for a pair", {0x04, 0x00, 0x07}, 1, codec_status::output_overflow},
      {"no room for the second pair", {0x08, 0x00, 0x2F, 0xF0}, 3, codec_status::output_overflow},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unpack("oni2", c.src, no_length, {bytes(), 0x00, c.dst_size}).status, c.status);
  }
}

TEST(oni2, encoder_refuses_lengths_it_cannot_represent) {
  struct refusal {
    std::size_t length;
    codec_status status;
  };
  // The header counts codes, two for each input byte: 0x7FFE bytes give 0xFFFC, but 0x8000 give
  // 0x10000, which two bytes cannot hold. The encoder therefore refuses a length that the decoder
  // can still produce from header FF FF.
  const refusal cases[] = {
      {0, codec_status::empty_input},
      {1, codec_status::odd_length},
      {13, codec_status::odd_length},
      {0x7FFF, codec_status::odd_length},
      {0x8000, codec_status::too_long_for_header},
      {0x10000, codec_status::too_long_for_header},
      {0x7FFE, codec_status::ok},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(pack("oni2", testing::noise(c.length, 1), untouched_packed).status, c.status);
  }
}

TEST(oni2, encoder_reports_a_block_that_does_not_fit_dst) {
  const bytes in = {0xFF, 0x00, 0x0F, 0xF0};
  // This input packs to 5 bytes, one more than dst has.
  EXPECT_EQ(pack("oni2", in, 0x00, 4).status, codec_status::packed_too_large);
}

}  // namespace
}  // namespace romcodec

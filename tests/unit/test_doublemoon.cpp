/*
 * Checks the doublemoon codec in both directions: fixed examples, blocks made by hand, lengths at
 * the limits, and the refusals of decoder and encoder. A block is a mask section followed by a
 * data section. A mask bit, taken from bit 7 down, is 1 for a byte copied from the data section
 * and 0 for a zero byte. The block does not hold its unpacked length, so the tests pass it to the
 * decoder, which also finds the data section from it, at length / 8.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "codec_test_support.h"

namespace romcodec {
namespace {

using namespace testing;

TEST(doublemoon, packs_the_examples_byte_for_byte_and_unpacks_them) {
  // The decoder reads from two places at once, so a row gives two ends: mask_end, behind the last
  // mask byte, and data_end, behind the last data byte.
  struct example {
    const char* what;
    bytes input;
    bytes block;
    std::size_t mask_end;  // consumed
    std::size_t data_end;
  };
  // In the first row 49 is 0100 1001, so bytes 1, 4 and 7 come from the data section and the other
  // five are 0. With two groups both mask bytes come first, 80 81, and the data of both follows.
  const example examples[] = {
      // At packed_offset 2a0: the lines "2a0 2a1" and "== 2a1 2a4".
      {"one group",
       {0x00, 0x12, 0x00, 0x00, 0x34, 0x00, 0x00, 0x56},
       {0x49, 0x12, 0x34, 0x56},
       1,
       4},
      {"two groups",
       {0x11, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0, 0, 0, 0, 0, 0, 0xBB},
       {0x80, 0x81, 0x11, 0xAA, 0xBB},
       2,
       5},
      {"mask 00: eight zero bytes", bytes(8, 0x00), {0x00}, 1, 1},
      {"mask FF: eight data bytes", {1, 2, 3, 4, 5, 6, 7, 8}, {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 1, 9},
      {"empty input", {}, {}, 0, 0},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.what);
    const packed p = pack("doublemoon", e.input, untouched_packed);
    ASSERT_EQ(p.status, codec_status::ok);
    EXPECT_EQ(p.block, e.block);
    // The expected block is decoded rather than p.block, so the decoder is held to the fixed bytes
    // on its own.
    const unpacked u =
        unpack_in_window("doublemoon", e.block, static_cast<std::int32_t>(e.input.size()));
    ASSERT_EQ(u.status, codec_status::ok);
    EXPECT_EQ(u.out, e.input);
    EXPECT_EQ(u.consumed, e.mask_end);
    EXPECT_EQ(u.data_end, e.data_end);
  }
}

TEST(doublemoon, hand_made_blocks_decode_as_the_layout_says) {
  struct example {
    const char* what;
    bytes block;
    std::int32_t length;
    bytes output;
    std::size_t mask_end;
    std::size_t data_end;
  };
  // The number of mask bytes is rounded up while the start of the data is rounded down, so a
  // length that is not a multiple of 8 makes the sections overlap by a byte. At length 4 the mask
  // A0 asks for bytes 0 and 2, and the first data byte is the A0 itself.
  const example examples[] = {
      {"a 00 data byte is copied", {0xC0, 0x00, 0x07}, 8, {0x00, 0x07, 0, 0, 0, 0, 0, 0}, 1, 3},
      // Below 8 the data section starts at 0, on the mask byte itself.
      {"length 4: mask and data share byte 0", {0xA0, 0x11}, 4, {0xA0, 0x00, 0x11, 0x00}, 1, 2},
      // 12 / 8 = 1: byte 1 is the second mask byte and the first data byte.
      {"length 12: mask and data share byte 1",
       {0x80, 0xC0, 0x22, 0x33},
       12,
       {0xC0, 0, 0, 0, 0, 0, 0, 0, 0x22, 0x33, 0x00, 0x00},
       2,
       4},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.what);
    const unpacked u = unpack_in_window("doublemoon", e.block, e.length);
    ASSERT_EQ(u.status, codec_status::ok);
    EXPECT_EQ(u.out, e.output);
    EXPECT_EQ(u.consumed, e.mask_end);
    EXPECT_EQ(u.data_end, e.data_end);
  }
}

TEST(doublemoon, bytes_behind_the_block_do_not_matter) {
  const bytes block = {0x49, 0x12, 0x34, 0x56};
  // The same block is read with 00 behind it, with FF behind it, and with nothing behind it. Equal
  // results show that the decoder takes nothing from past data_end into its output.
  const unpacked zeros = unpack_in_window("doublemoon", block, 8, read_window_size, 0x00);
  const unpacked ones = unpack_in_window("doublemoon", block, 8, read_window_size, 0xFF);
  const unpacked exact = unpack_in_window("doublemoon", block, 8, block.size());
  for (const unpacked* u : {&zeros, &ones, &exact}) {
    ASSERT_EQ(u->status, codec_status::ok);
    EXPECT_EQ(u->out, (bytes{0x00, 0x12, 0x00, 0x00, 0x34, 0x00, 0x00, 0x56}));
    EXPECT_EQ(u->consumed, 1u);
    EXPECT_EQ(u->data_end, 4u);
  }
}

TEST(doublemoon, length_zero_produces_nothing) {
  bytes dst(max_block_size, 0xAA);
  // C++ has no arrays of size 0, so one byte stands behind a view of size 0. Being FF, it would
  // ask for data if it were read as a mask.
  const byte src[1] = {0xFF};
  const decode_result r =
      decode_doublemoon(byte_view{src, 0}, byte_span{dst.data(), dst.size()}, 0);
  EXPECT_EQ(r.status, codec_status::ok);
  EXPECT_EQ(r.produced, 0u);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_EQ(r.data_end, 0u);
  // Output bytes are written as 00 or copied data, so the AA still being there shows that nothing
  // was stored in the first place.
  EXPECT_EQ(dst[0], 0xAA);
}

TEST(doublemoon, decoder_refuses_bad_lengths_and_blocks_past_its_buffers) {
  struct error_case {
    const char* what;
    bytes src;  // the whole of src, no window around it
    std::int32_t length;
    std::size_t dst_size;
    codec_status status;
  };
  const bytes block = {0x49, 0x12, 0x34, 0x56};
  // 0x10000 is the largest length accepted, and one more is refused as a bad length, not as an
  // overflow. A length of 16 needs two mask bytes where src has one, and the 49 block lacks its
  // third data byte.
  const error_case cases[] = {
      {"length -1", block, -1, max_block_size, codec_status::bad_unpacked_length},
      {"length 0x80000000", block, INT32_MIN, max_block_size, codec_status::bad_unpacked_length},
      {"length 0x10001", block, 0x10001, max_block_size, codec_status::bad_unpacked_length},
      {"mask section past src", {0x00}, 16, max_block_size, codec_status::reads_past_input},
      {"data byte past src", {0x49, 0x12, 0x34}, 8, max_block_size, codec_status::reads_past_input},
      {"output past dst", block, 8, 7, codec_status::output_overflow},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unpack("doublemoon", c.src, c.length, {bytes(), 0x00, c.dst_size}).status, c.status);
  }
}

TEST(doublemoon, the_largest_length_stays_inside_the_window_or_is_reported) {
  // 0x2000 mask bytes 00 lie inside the window.
  const unpacked zeros = unpack_in_window("doublemoon", {}, 0x10000, read_window_size, 0x00);
  // 0x10000 / 8 = 0x2000 mask bytes, none with a bit set, so the data section is empty and both
  // ends fall on the same offset.
  ASSERT_EQ(zeros.status, codec_status::ok);
  EXPECT_EQ(zeros.out, bytes(0x10000, 0x00));
  EXPECT_EQ(zeros.consumed, 0x2000u);
  EXPECT_EQ(zeros.data_end, 0x2000u);
  // With every mask bit set the data section would run to 0x12000.
  EXPECT_EQ(unpack_in_window("doublemoon", {}, 0x10000, read_window_size, 0xFF).status,
            codec_status::reads_past_input);
}

TEST(doublemoon, encoder_refuses_partial_groups_and_blocks_too_large) {
  // The encoder takes whole groups of 8 only, although the decoder accepts other lengths; 0xFFFF
  // is one byte short of a full block.
  for (std::size_t length : {1u, 7u, 9u, 0xFFFFu}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(pack("doublemoon", testing::noise(length, 2), untouched_packed).status,
              codec_status::partial_group);
  }
  // 0x2000 mask bytes and 0x10000 data bytes.
  EXPECT_EQ(pack("doublemoon", testing::run(0x10000, 0x01), untouched_packed).status,
            codec_status::packed_too_large);
  // An eighth more than the input still fits: 0xE388 + 0x1C71 = 0xFFF9.
  const packed largest = pack("doublemoon", testing::run(0xE388, 0x01), untouched_packed);
  ASSERT_EQ(largest.status, codec_status::ok);
  // 0xE388 bytes are 7281 groups of 9 packed bytes, 65,529 in all. One more group would make
  // 65,538, which is over 65,536.
  EXPECT_EQ(largest.block.size(), 0xFFF9u);
}

}  // namespace
}  // namespace romcodec

/*
 * Checks the sprite and super_ghouls codecs side by side, since they pack a group of eight bytes
 * alike: a mask, the group's commonest byte, then the bytes that differ from it, in order. Their
 * masks are complements: a 1 bit stands for the common byte in sprite and for a literal in
 * super_ghouls. A sprite mask is therefore never 00 and 00 can end the block, while super_ghouls
 * needs the unpacked length from its caller. Packing examples come first, then lengths and
 * surroundings, then the refusals of decoders and encoders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "codec_test_support.h"

namespace romcodec {
namespace {

using namespace testing;

TEST(eight_byte_groups, packs_the_examples_byte_for_byte_and_unpacks_them) {
  // One input with both blocks. They have the same bytes except for the masks, which add up to FF
  // in each group.
  struct example {
    const char* what;
    bytes input;
    bytes sprite;
    bytes super_ghouls;
  };
  // In the first row DD is 1101 1101: bytes 2 and 6 are literals, 00 and 01, and the other six are
  // the common 07. On a tie the byte that occurs first in the group is the common one, which fixes
  // the block where several would decode to the same output.
  const example examples[] = {
      {"two literals",
       {0x07, 0x07, 0x00, 0x07, 0x07, 0x07, 0x01, 0x07},
       {0xDD, 0x07, 0x00, 0x01, 0x00},
       {0x22, 0x07, 0x00, 0x01, 0x00}},
      {"four each: the first occurring wins",
       {0xAA, 0xBB, 0xBB, 0xAA, 0xAA, 0xBB, 0xAA, 0xBB},
       {0x9A, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB, 0x00},
       {0x65, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB, 0x00}},
      {"twice each: neither the smaller nor the later wins",
       {0x02, 0x01, 0x01, 0x02, 0x03, 0x03, 0x04, 0x04},
       {0x90, 0x02, 0x01, 0x01, 0x03, 0x03, 0x04, 0x04, 0x00},
       {0x6F, 0x02, 0x01, 0x01, 0x03, 0x03, 0x04, 0x04, 0x00}},
      {"eight equal: sprite mask FF, super_ghouls mask 00",
       bytes(8, 0x55),
       {0xFF, 0x55, 0x00},
       {0x00, 0x55, 0x00}},
      {"all different: the first byte is common",
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
       {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00},
       {0x7F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00}},
      {"two groups",
       {0x07, 0x07, 0x00, 0x07, 0x07, 0x07, 0x01, 0x07, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,
        0x55},
       {0xDD, 0x07, 0x00, 0x01, 0xFF, 0x55, 0x00},
       {0x22, 0x07, 0x00, 0x01, 0x00, 0x55, 0x00}},
      {"empty input", {}, {0x00}, {0x00}},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.what);
    const packed sprite = pack("sprite", e.input, untouched_packed);
    ASSERT_EQ(sprite.status, codec_status::ok);
    EXPECT_EQ(sprite.block, e.sprite);
    // Sprite gets no length here, since its closing 00 tells the decoder where to stop.
    const unpacked from_sprite = unpack_in_window("sprite", e.sprite);
    ASSERT_EQ(from_sprite.status, codec_status::ok);
    EXPECT_EQ(from_sprite.out, e.input);
    // The closing 00 counts.
    EXPECT_EQ(from_sprite.consumed, e.sprite.size());

    const packed super_ghouls = pack("super_ghouls", e.input, untouched_packed);
    ASSERT_EQ(super_ghouls.status, codec_status::ok);
    EXPECT_EQ(super_ghouls.block, e.super_ghouls);
    const unpacked from_super_ghouls =
        unpack_in_window("super_ghouls", e.super_ghouls, static_cast<std::int32_t>(e.input.size()));
    ASSERT_EQ(from_super_ghouls.status, codec_status::ok);
    EXPECT_EQ(from_super_ghouls.out, e.input);
    // The closing 00 is never read.
    EXPECT_EQ(from_super_ghouls.consumed, e.super_ghouls.size() - 1);
  }
}

TEST(eight_byte_groups, super_ghouls_decodes_whole_groups_up_to_the_length) {
  // The length is checked between groups, so output comes in eights: length 5 gives 8 bytes and
  // length 9 gives 16. Zero and negative lengths give nothing, and not even a mask is read.
  const bytes group = {0x07, 0x07, 0x00, 0x07, 0x07, 0x07, 0x01, 0x07};
  bytes two_groups = group;
  two_groups.insert(two_groups.end(), 8, 0x55);
  // A mask 00 group is eight common bytes and goes on to the next group.
  const bytes block = {0x00, 0x55, 0x22, 0x07, 0x00, 0x01};
  // Mask 00 is an ordinary group in super_ghouls. A decoder that took it for an end, as sprite
  // does, would produce nothing for this block.
  bytes mask_00_first(8, 0x55);
  mask_00_first.insert(mask_00_first.end(), group.begin(), group.end());
  struct length_case {
    std::int32_t length;
    bytes block;
    bytes output;
    std::size_t consumed;
  };
  // consumed shows how many groups were read: 4 bytes for the 22 group with its two literals, and
  // 2 more for the group of equal bytes.
  const length_case cases[] = {
      {0, {0x22, 0x07, 0x00, 0x01}, {}, 0},
      {-1, {0x22, 0x07, 0x00, 0x01}, {}, 0},
      {INT32_MIN, {0x22, 0x07, 0x00, 0x01}, {}, 0},
      {5, {0x22, 0x07, 0x00, 0x01}, group, 4},
      {8, {0x22, 0x07, 0x00, 0x01}, group, 4},
      {9, {0x22, 0x07, 0x00, 0x01, 0x00, 0x55}, two_groups, 6},
      {16, block, mask_00_first, 6},
  };
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.length);
    const unpacked u = unpack_in_window("super_ghouls", c.block, c.length);
    ASSERT_EQ(u.status, codec_status::ok);
    EXPECT_EQ(u.out, c.output);
    EXPECT_EQ(u.consumed, c.consumed);
  }
}

TEST(eight_byte_groups, bytes_behind_the_block_do_not_matter) {
  // Behind the super_ghouls block, which has no closing 00 here, either filler would be read as a
  // further mask, so the length alone has to stop the decoder.
  for (byte filler : {0x00, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(filler));
    const unpacked sprite = unpack_in_window("sprite", {0xDD, 0x07, 0x00, 0x01, 0x00}, no_length,
                                             read_window_size, filler);
    ASSERT_EQ(sprite.status, codec_status::ok);
    EXPECT_EQ(sprite.consumed, 5u);
    const unpacked ghouls =
        unpack_in_window("super_ghouls", {0x22, 0x07, 0x00, 0x01}, 8, read_window_size, filler);
    ASSERT_EQ(ghouls.status, codec_status::ok);
    // The two blocks differ in the mask, DD against 22, and so must give the same eight bytes.
    EXPECT_EQ(ghouls.out, sprite.out);
    EXPECT_EQ(ghouls.consumed, 4u);
  }
}

TEST(eight_byte_groups, sprite_decoder_refuses_blocks_past_its_buffers) {
  struct error_case {
    const char* what;
    bytes src;  // the whole of src, no window around it
    codec_status status;
  };
  bytes past_dst;
  // The bound is inclusive: 0x10000 / 8 is 8192, so the loop makes 8193 groups, one more than the
  // output holds. FF 55 is the shortest group, eight bytes of output from two.
  for (int g = 0; g <= 0x10000 / 8; ++g) {
    past_dst.push_back(0xFF);
    past_dst.push_back(0x55);
  }
  // The copy drops one whole group of two bytes. It must be taken before the closing 00 is added,
  // or the cut would fall inside a group.
  bytes fills_dst(past_dst.begin(), past_dst.end() - 2);
  past_dst.push_back(0x00);
  fills_dst.push_back(0x00);
  // The first four rows break off at each place where the decoder reads: the mask of a first
  // group, the mask after a group, the common byte, and a literal.
  const error_case cases[] = {
      {"empty src", {}, codec_status::reads_past_input},
      {"no closing 00", {0xDD, 0x07, 0x00, 0x01}, codec_status::reads_past_input},
      {"a mask without its common byte", {0xDD}, codec_status::reads_past_input},
      {"a literal past src", {0xDD, 0x07, 0x00}, codec_status::reads_past_input},
      {"8193 groups", past_dst, codec_status::output_overflow},
      {"8192 groups", fills_dst, codec_status::ok},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unpack("sprite", c.src).status, c.status);
  }
}

TEST(eight_byte_groups, super_ghouls_decoder_refuses_blocks_past_its_buffers) {
  struct error_case {
    const char* what;
    bytes src;  // the whole of src, no window around it
    std::int32_t length;
    codec_status status;
  };
  // As zeros, each pair of bytes is a mask 00 and a common byte 00, so 0x10000 bytes of output
  // take 0x4000 bytes of src and the output is what runs out first.
  const bytes mask_00_groups(read_window_size, 0x00);
  // Length 9 fails because it asks for a second group that src does not have. Length 0x10001
  // likewise asks for a whole group beyond the 0x10000 bytes that fit, and INT32_MAX must not wrap
  // round when it is rounded up.
  const error_case cases[] = {
      {"a group's head past src", {0x22}, 8, codec_status::reads_past_input},
      {"a literal past src", {0x22, 0x07, 0x00}, 8, codec_status::reads_past_input},
      {"a second group past src", {0x22, 0x07, 0x00, 0x01}, 9, codec_status::reads_past_input},
      {"0x10001 bytes", mask_00_groups, 0x10001, codec_status::output_overflow},
      {"the largest length", mask_00_groups, INT32_MAX, codec_status::output_overflow},
      {"0x10000 bytes", mask_00_groups, 0x10000, codec_status::ok},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unpack("super_ghouls", c.src, c.length).status, c.status);
  }
}

TEST(eight_byte_groups, encoders_refuse_partial_groups_and_blocks_too_large) {
  // Eight different bytes per group pack to 9 bytes each.
  bytes different(0x10000);
  // The term i % 8 makes the eight bytes of a group distinct, and the other adds a multiple of 8
  // that changes from group to group. The largest value is 7 + 8 * 30 = 247, so the cast loses
  // nothing.
  for (std::size_t i = 0; i < different.size(); ++i)
    different[i] = static_cast<byte>(i % 8 + 8 * (i / 8 % 31));
  for (const char* format : {"sprite", "super_ghouls"}) {
    SCOPED_TRACE(format);
    // None of these lengths is a multiple of 8, and both encoders refuse them instead of padding
    // the last group.
    for (std::size_t length : {1u, 7u, 9u, 0xFFFFu}) {
      SCOPED_TRACE(length);
      EXPECT_EQ(pack(format, testing::noise(length, 4), untouched_packed).status,
                codec_status::partial_group);
    }
    // 8192 groups of 9 bytes are 73,728 bytes, well over the limit.
    EXPECT_EQ(pack(format, different, untouched_packed).status, codec_status::packed_too_large);
    // 7281 groups of 9 bytes and the closing 00.
    const packed largest =
        pack(format, bytes(different.begin(), different.begin() + 0xE388), untouched_packed);
    ASSERT_EQ(largest.status, codec_status::ok);
    // That is 65,530 bytes; one more group would bring the block to 65,539, past 65,536.
    EXPECT_EQ(largest.block.size(), 7281u * 9 + 1);
    // The closing 00 alone does not fit.
    EXPECT_EQ(pack(format, bytes(8, 0x55), untouched_packed, 2).status,
              codec_status::packed_too_large);
  }
}

}  // namespace
}  // namespace romcodec

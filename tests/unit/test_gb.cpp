// The gb format: packing examples with both encoders, decoder edge cases and bounds, the
// encoder's limit, and round trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_test_support.h"

namespace romcodec {
namespace {

using namespace testing;

// Checks gb blocks byte by byte against hand-written tables and against blocks built at the size
// limits. A block is a two-byte count, high byte first, then ops: a byte below 0x80 is followed by
// that many literal bytes, and a byte from 0x80 up copies its low seven bits' worth of output from
// the distance in the next byte. Each table's rows go through pack, pack_reference or unpack, and
// status, bytes and offsets are compared. copies_to builds the blocks that reach or cross the
// decoder's output limit. The tests share no state, so their order doesn't matter.
struct packing_example {
  const char* name;
  bytes input;
  bytes block;
};

// The header counts the bytes after it, the closing 00 included.
std::vector<packing_example> packing_examples() {
  // Values 0 to 254, so a 00 appended after them lies exactly 255 after the first 00, the largest
  // distance one byte can hold.
  const bytes distinct_255 = seq(0, 255);
  // Equal matches go to the farthest one, which run_of_300 shows: after the literal 07, 127 bytes
  // come from 1 back, 127 from 128 back (0x80) and the last 45 (0xAD) from 255 back, since 1 + 127
  // + 127 + 45 = 300.
  return {
      {"empty", {}, {0x00, 0x01, 0x00}},
      {"one_byte", {0x41}, {0x00, 0x03, 0x01, 0x41, 0x00}},
      {"run_of_10", rep(10, 0x41), {0x00, 0x05, 0x01, 0x41, 0x89, 0x01, 0x00}},
      {"period_2_then_other",
       {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x43},
       {0x00, 0x08, 0x02, 0x41, 0x42, 0x86, 0x02, 0x01, 0x43, 0x00}},
      {"look_ahead_finds_longer",
       {0x41, 0x42, 0x58, 0x42, 0x43, 0x44, 0x45, 0x46, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46},
       {0x00, 0x0D, 0x09, 0x41, 0x42, 0x58, 0x42, 0x43, 0x44, 0x45, 0x46, 0x41, 0x85, 0x06, 0x00}},
      {"farthest_of_equal_matches",
       {0x58, 0x59, 0x5A, 0x31, 0x58, 0x59, 0x5A, 0x32, 0x58, 0x59, 0x5A},
       {0x00, 0x0C, 0x04, 0x58, 0x59, 0x5A, 0x31, 0x83, 0x04, 0x01, 0x32, 0x83, 0x08, 0x00}},
      {"run_of_300",
       rep(300, 0x07),
       {0x00, 0x09, 0x01, 0x07, 0xFF, 0x01, 0xFF, 0x80, 0xAD, 0xFF, 0x00}},
      {"repeated_pair_is_a_copy_of_2",
       {0x41, 0x42, 0x43, 0x41, 0x42},
       {0x00, 0x07, 0x03, 0x41, 0x42, 0x43, 0x82, 0x03, 0x00}},
      // At 4 the copy 41 42 and the look-ahead's 42 43 are both 2 long: the copy at 4 is taken.
      {"equal_look_ahead_keeps_the_copy",
       {0x41, 0x42, 0x42, 0x43, 0x41, 0x42, 0x43},
       {0x00, 0x0A, 0x04, 0x41, 0x42, 0x42, 0x43, 0x82, 0x04, 0x01, 0x43, 0x00}},
      {"127_distinct_make_one_literal", seq(0, 127),
       cat({{0x00, 0x81, 0x7F}, seq(0, 127), {0x00}})},
      {"128_distinct_make_two_literals", seq(0, 128),
       cat({{0x00, 0x83, 0x7F}, seq(0, 127), {0x01, 0x7F, 0x00}})},
      {"repeat_255_back_is_found", cat({distinct_255, {0x00, 0x01}}),
       cat({{0x01, 0x05, 0x7F},
            seq(0, 127),
            {0x7F},
            seq(127, 127),
            {0x01, 0xFE, 0x82, 0xFF, 0x00}})},
      {"repeat_256_back_is_not", cat({seq(0, 256), {0x00, 0x01}}),
       cat({{0x01, 0x06, 0x7F},
            seq(0, 127),
            {0x7F},
            seq(127, 127),
            {0x04, 0xFE, 0xFF, 0x00, 0x01},
            {0x00}})},
  };
}

TEST(gb, packs_the_examples_byte_for_byte_with_both_encoders_and_unpacks_them) {
  for (const packing_example& row : packing_examples()) {
    SCOPED_TRACE(row.name);
    const packed fast = pack("gb", row.input);
    // A fatal failure ends the whole test, so rows after a failing one are not run.
    ASSERT_EQ(fast.status, codec_status::ok);
    EXPECT_EQ(fast.block, row.block);
    const packed reference = pack_reference("gb", row.input);
    ASSERT_EQ(reference.status, codec_status::ok);
    EXPECT_EQ(reference.block, row.block);
    const unpacked u = unpack("gb", row.block);
    ASSERT_EQ(u.status, codec_status::ok);
    EXPECT_EQ(u.out, row.input);
    // The decoder must read up to and including the closing 00, so the offset equals the block
    // size, 7 for run_of_10.
    EXPECT_EQ(u.consumed, row.block.size());
  }
}

struct decode_case {
  const char* name;
  bytes src;
  bytes old_output;  // what dst holds before the decode
  bytes out;
  std::size_t consumed;
};

TEST(gb, decodes_edge_case_blocks_as_the_layout_says) {
  // Distinct values show which positions a distance of 0 leaves alone: the literal 41 replaces A0,
  // and the copy of 3 keeps A1 A2 A3.
  const bytes old = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
  // The count is compared only where an op starts; an op begun inside it is finished even beyond
  // it. With a count of 3, the ops 01 41 83 00 take four bytes, so decoding stops at offset 6, not
  // 5.
  const decode_case cases[] = {
      {"header_0_reads_no_op", {0x00, 0x00, 0x05, 0x41}, {}, {}, 2},
      {"literal_is_read_past_the_count",
       {0x00, 0x01, 0x05, 0x61, 0x62, 0x63, 0x64, 0x65},
       {},
       {0x61, 0x62, 0x63, 0x64, 0x65},
       8},
      {"copy_of_length_0_takes_two_bytes", {0x00, 0x02, 0x80, 0x05}, {}, {}, 4},
      {"copy_repeats_the_last_byte",
       {0x00, 0x05, 0x02, 0x41, 0x42, 0x83, 0x01},
       {},
       {0x41, 0x42, 0x42, 0x42, 0x42},
       7},
      {"copy_from_the_first_byte", {0x00, 0x04, 0x01, 0x41, 0x82, 0x01}, {}, rep(3, 0x41), 6},
      {"distance_0_keeps_what_dst_holds",
       {0x00, 0x03, 0x01, 0x41, 0x83, 0x00},
       old,
       {0x41, 0xA1, 0xA2, 0xA3},
       6},
      {"empty_literal_ops", {0x00, 0x03, 0x00, 0x00, 0x01, 0x41}, {}, {0x41}, 6},
      // A header that counts the whole block, its own two bytes included, makes the decoder
      // read two ops past the block. Two 00 bytes there give the input back exactly.
      {"whole_block_header_then_zeros",
       {0x00, 0x0A, 0x02, 0x41, 0x42, 0x86, 0x02, 0x01, 0x43, 0x00, 0x00, 0x00},
       {},
       {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x43},
       12},
      {"whole_block_header_then_a_literal",
       {0x00, 0x0A, 0x02, 0x41, 0x42, 0x86, 0x02, 0x01, 0x43, 0x00, 0x03, 0x55, 0x66, 0x77},
       {},
       {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x43, 0x55, 0x66, 0x77},
       14},
  };
  for (const decode_case& c : cases) {
    SCOPED_TRACE(c.name);
    const unpacked u = unpack("gb", c.src, no_length, {c.old_output});
    ASSERT_EQ(u.status, codec_status::ok);
    EXPECT_EQ(u.out, c.out);
    EXPECT_EQ(u.consumed, c.consumed);
  }
}

// Copies of 127 from distance 1 after one literal byte, until 65,533 bytes, then a copy of
// `last` bytes.
bytes copies_to(byte last) {
  // One literal 00 gives the distance-1 copies a byte to repeat. The output is then 1 + 516 * 127
  // = 65,533 bytes long.
  bytes ops = {0x01, 0x00};
  for (int i = 0; i < 516; ++i) {
    ops.push_back(0xFF);
    ops.push_back(0x01);
  }
  // last must stay below 0x80 to fit the op's seven length bits. 3 fills the output to exactly
  // 65,536 bytes and 4 goes one past it.
  ops.push_back(static_cast<byte>(0x80 + last));
  ops.push_back(0x01);
  // There are 2 + 1,032 + 2 = 1,036 op bytes, so the header is 04 0C. No closing 00 is added; the
  // count alone ends the decode.
  return cat({{static_cast<byte>(ops.size() >> 8), static_cast<byte>(ops.size())}, ops});
}

struct error_case {
  const char* name;
  bytes src;
  codec_status status;
};

TEST(gb, decoder_stops_at_its_bounds) {
  // The two copy_before_start rows reach back one byte too far: distance 2 with one byte written,
  // and distance 1 with none.
  const error_case cases[] = {
      {"empty_src", {}, codec_status::reads_past_input},
      {"half_a_header", {0x00}, codec_status::reads_past_input},
      {"header_runs_past_src", {0x00, 0x10, 0x01, 0x41}, codec_status::reads_past_input},
      {"literal_runs_past_src", {0x00, 0x05, 0x04, 0x41, 0x42}, codec_status::reads_past_input},
      {"copy_without_its_distance", {0x00, 0x01, 0x85}, codec_status::reads_past_input},
      {"distance_beyond_the_output",
       {0x00, 0x04, 0x01, 0x41, 0x82, 0x02},
       codec_status::copy_before_start},
      {"copy_before_any_output", {0x00, 0x02, 0x82, 0x01}, codec_status::copy_before_start},
      {"copies_past_65536", copies_to(4), codec_status::output_overflow},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unpack("gb", c.src).status, c.status);
  }
}

TEST(gb, output_of_exactly_65536_bytes_fits_and_nothing_is_written_past_it) {
  const unpacked full = unpack("gb", copies_to(3));
  ASSERT_EQ(full.status, codec_status::ok);
  EXPECT_EQ(full.out, rep(max_block_size, 0x00));

  bytes src = copies_to(3);
  // Adds a literal of one byte when the output is already full.
  src.insert(src.end(), {0x01, 0x41});
  // The header has to be rewritten to count the added op, 1,038 bytes instead of 1,036; with the
  // old count the decoder would stop before it and report ok.
  const std::size_t count = src.size() - 2;
  src[0] = static_cast<byte>(count >> 8);
  src[1] = static_cast<byte>(count);
  const unpacked past = unpack("gb", src, no_length, {bytes(), 0xEE});
  EXPECT_EQ(past.status, codec_status::output_overflow);
  // The 16 bytes after dst were set to 0xEE, so a changed one would show that the literal was
  // written before the bound was checked.
  EXPECT_EQ(past.past_dst, rep(16, 0xEE));
}

// Bytes 0, 1, ..., 255, 0, 1, ... repeat only 256 back, out of reach: all literal. 65,021 of
// them pack to exactly 65,536 bytes (512 literals and the header and the closing 00).
TEST(gb, encoders_refuse_a_block_over_65536_bytes) {
  // 511 literals of 127 bytes and one of 124 make 65,021, and 65,021 + 512 op bytes + 2 + 1 =
  // 65,536.
  const bytes fits = seq(0, 65021);
  const packed fast = pack("gb", fits);
  ASSERT_EQ(fast.status, codec_status::ok);
  EXPECT_EQ(fast.block.size(), max_block_size);
  // The count leaves out its own two bytes: 65,534 is FF FE, so a block of the largest size still
  // fits the 16-bit header.
  EXPECT_EQ(fast.block[0], 0xFF);
  EXPECT_EQ(fast.block[1], 0xFE);
  EXPECT_EQ(pack_reference("gb", fits).block, fast.block);
  const unpacked u = unpack("gb", fast.block);
  EXPECT_EQ(u.out, fits);
  EXPECT_EQ(u.consumed, max_block_size);

  // The extra byte lengthens the last literal to 125 without a new op, so the block would be
  // 65,537 bytes, the smallest possible excess.
  const bytes too_long = seq(0, 65022);
  const packed refused = pack("gb", too_long, 0xEE);
  EXPECT_EQ(refused.status, codec_status::packed_too_large);
  // A refused pack must also leave the bytes beyond its destination untouched.
  EXPECT_EQ(refused.past_dst, rep(16, 0xEE));
  EXPECT_EQ(pack_reference("gb", too_long).status, codec_status::packed_too_large);
}

}  // namespace
}  // namespace romcodec

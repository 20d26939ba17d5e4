/*
 * Checks the nametable format in both directions: pack must give the expected bytes, and unpack
 * must give back the input and stop at the right byte. A block is a series of rows of 16 two-byte
 * entries. A row is a count of fill pairs, the pairs themselves (a two-byte mask, then the value
 * of the entries it marks) and the entries that no mask marks, in order. A byte of 0x80 or more in
 * place of a count ends the block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "codec_test_support.h"

namespace romcodec {
namespace {

using namespace testing;

// A row written as its 16 entries, each as its two bytes in order (first byte high here).
bytes row_of(std::initializer_list<std::uint16_t> entries) {
  bytes row;
  for (std::uint16_t e : entries) {
    row.push_back(static_cast<byte>(e >> 8));
    row.push_back(static_cast<byte>(e & 0xFF));
  }
  return row;
}

// Sixteen different entries: entry k is k + 1 in its first byte and 0x10 in its second.
bytes distinct_row() {
  bytes row;
  for (int k = 0; k < 16; ++k) {
    row.push_back(static_cast<byte>(k + 1));
    row.push_back(0x10);
  }
  return row;
}

TEST(nametable, packs_the_examples_byte_for_byte_and_unpacks_them) {
  bytes two_equal = distinct_row();
  // The second bytes are 0x10 already, so copying the first byte alone makes the entries equal:
  // entry 9 goes from 0A 10 to 04 10.
  two_equal[9 * 2] = two_equal[3 * 2];  // entries 3 and 9 share the value 04 10
  // The mask's second byte stands for entries 0-7 and its first byte for entries 8-15, the lowest
  // entry in the top bit. Entry 3 is 0x10 in the second byte and entry 9 is 0x40 in the first,
  // hence 40 10.
  bytes two_equal_block = {0x01, 0x40, 0x10, 0x04, 0x10};
  for (int k = 0; k < 16; ++k) {
    if (k == 3 || k == 9) continue;
    two_equal_block.push_back(two_equal[k * 2]);
    two_equal_block.push_back(two_equal[k * 2 + 1]);
  }
  two_equal_block.push_back(0xFF);

  const bytes twelve_three_one =
      row_of({0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000,
              0x1000, 0x1000, 0x2001, 0x2001, 0x2001, 0x3302});
  const bytes eight_each = row_of({0x0100, 0x0100, 0x0100, 0x0100, 0x0100, 0x0100, 0x0100, 0x0100,
                                   0x0200, 0x0200, 0x0200, 0x0200, 0x0200, 0x0200, 0x0200, 0x0200});
  const bytes alternating =
      row_of({0x0200, 0x0100, 0x0200, 0x0100, 0x0200, 0x0100, 0x0200, 0x0100, 0x0200, 0x0100,
              0x0200, 0x0100, 0x0200, 0x0100, 0x0200, 0x0100});
  struct example {
    const char* what;
    bytes input;
    bytes block;
  };
  // In the first row F0 FF marks entries 0-11 and 0E 00 marks 12-14, so entry 15 follows on its
  // own as 33 02. Two rows share one end byte, and an empty input packs to the end byte alone.
  const example examples[] = {
      {"twelve, three and one",
       twelve_three_one,
       {0x02, 0xF0, 0xFF, 0x10, 0x00, 0x0E, 0x00, 0x20, 0x01, 0x33, 0x02, 0xFF}},
      {"two values of 8 each: entry 0's first",
       eight_each,
       {0x02, 0x00, 0xFF, 0x01, 0x00, 0xFF, 0x00, 0x02, 0x00, 0xFF}},
      {"alternating entries",
       alternating,
       {0x02, 0xAA, 0xAA, 0x02, 0x00, 0x55, 0x55, 0x01, 0x00, 0xFF}},
      {"two equal among fourteen different", two_equal, two_equal_block},
      {"16 different", distinct_row(), cat({{0x00}, distinct_row(), {0xFF}})},
      {"two rows",
       cat({twelve_three_one, alternating}),
       {0x02, 0xF0, 0xFF, 0x10, 0x00, 0x0E, 0x00, 0x20, 0x01, 0x33, 0x02,
        0x02, 0xAA, 0xAA, 0x02, 0x00, 0x55, 0x55, 0x01, 0x00, 0xFF}},
      {"empty input", {}, {0xFF}},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.what);
    const packed p = pack("nametable", e.input, untouched_packed);
    ASSERT_EQ(p.status, codec_status::ok);
    EXPECT_EQ(p.block, e.block);
    const unpacked u = unpack_in_window("nametable", e.block);
    ASSERT_EQ(u.status, codec_status::ok);
    EXPECT_EQ(u.out, e.input);
    EXPECT_EQ(u.consumed, e.block.size());
  }
  // The pair costs 4 bytes and saves two entries of 2 bytes, so the row takes 33 bytes, as it
  // would with count 0. On this tie the encoder still writes the pair.
  EXPECT_EQ(two_equal_block.size(), 33u + 1);
}

TEST(nametable, every_byte_from_0x80_ends_the_block) {
  for (int end = 0x80; end <= 0xFF; ++end) {
    SCOPED_TRACE(end);
    // A count 0 row carries its 16 entries unchanged.
    const unpacked u = unpack_in_window(
        "nametable", cat({{0x00}, distinct_row(), {static_cast<byte>(end), 0x00}}));
    ASSERT_EQ(u.status, codec_status::ok);
    EXPECT_EQ(u.out, distinct_row());
    // One count byte, 32 entry bytes and the end byte; the 00 after it is not counted.
    EXPECT_EQ(u.consumed, 34u);
  }
}

TEST(nametable, a_later_pair_overwrites_an_earlier_one_where_masks_overlap) {
  // All entries 11 11, then entries 0-7 22 22; no single entries remain.
  const unpacked whole =
      unpack_in_window("nametable", {0x02, 0xFF, 0xFF, 0x11, 0x11, 0x00, 0xFF, 0x22, 0x22, 0x80});
  ASSERT_EQ(whole.status, codec_status::ok);
  EXPECT_EQ(whole.out, cat({bytes(16, 0x22), bytes(16, 0x11)}));
  EXPECT_EQ(whole.consumed, 10u);

  // Entries 12-15 AA AA, then entries 14-15 BB BB; entries 0-11 follow one by one.
  bytes block = {0x02, 0x0F, 0x00, 0xAA, 0xAA, 0x03, 0x00, 0xBB, 0xBB};
  // The masks 0F 00 and 03 00 mark 4 different entries between them, not 6, so 12 single entries
  // (24 bytes) must follow. A decoder that added up the marks would take only 10 and lose its
  // place in the block.
  const bytes distinct = distinct_row();
  const bytes singles(distinct.begin(), distinct.begin() + 24);
  block.insert(block.end(), singles.begin(), singles.end());
  block.push_back(0xFF);
  const unpacked partial = unpack_in_window("nametable", block);
  ASSERT_EQ(partial.status, codec_status::ok);
  EXPECT_EQ(partial.out, cat({singles, {0xAA, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB}}));
  EXPECT_EQ(partial.consumed, block.size());
}

TEST(nametable, decoder_refuses_blocks_past_its_buffers) {
  struct error_case {
    const char* what;
    bytes src;  // the whole of src, no window around it
    codec_status status;
  };
  // Rows of one fill pair over all 16 entries, 5 bytes each.
  bytes past_dst;
  for (int row = 0; row <= 2048; ++row)
    past_dst.insert(past_dst.end(), {0x01, 0xFF, 0xFF, 0x12, 0x34});
  // Dropping 5 bytes before the end byte is added leaves 2048 rows, which unpack to 0x10000 bytes;
  // the 2049th row needs 32 more.
  bytes fills_dst(past_dst.begin(), past_dst.end() - 5);
  past_dst.push_back(0xFF);
  fills_dst.push_back(0xFF);
  // In the single entries case, FF 00 fills entries 8-15, which leaves 8 entries (16 bytes) to
  // read where src has one byte.
  const error_case cases[] = {
      {"empty src", {}, codec_status::reads_past_input},
      {"no end byte", cat({{0x00}, distinct_row()}), codec_status::reads_past_input},
      {"a fill pair past src", {0x01, 0xFF, 0xFF, 0x12}, codec_status::reads_past_input},
      {"single entries past src",
       {0x01, 0xFF, 0x00, 0x12, 0x34, 0x56},
       codec_status::reads_past_input},
      {"2049 rows", past_dst, codec_status::output_overflow},
      {"2048 rows", fills_dst, codec_status::ok},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unpack("nametable", c.src).status, c.status);
  }
}

TEST(nametable, encoder_refuses_partial_rows_and_blocks_too_large) {
  for (std::size_t length : {1u, 31u, 33u, 0xFFFFu}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(pack("nametable", testing::noise(length, 5), untouched_packed).status,
              codec_status::partial_row);
  }
  // 2048 rows of 16 different entries, 33 bytes each.
  bytes different;
  for (int row = 0; row < 2048; ++row) {
    bytes r = distinct_row();
    // Only the second bytes change, so the first bytes keep a row's entries different even where
    // the row number wraps past 0xFF. No pair can be formed, and 2048 rows take 67,584 bytes, more
    // than the 65,536 a block may have.
    for (std::size_t k = 1; k < r.size(); k += 2)
      r[k] = static_cast<byte>(row);
    different.insert(different.end(), r.begin(), r.end());
  }
  EXPECT_EQ(pack("nametable", different, untouched_packed).status, codec_status::packed_too_large);
  // The most such rows that fit: 1985 rows and the end byte, 0xFFE2 bytes.
  const packed largest =
      pack("nametable", bytes(different.begin(), different.begin() + 1985 * 32), untouched_packed);
  ASSERT_EQ(largest.status, codec_status::ok);
  // This leaves 30 bytes of 0x10000 unused, too few for another row of 33.
  EXPECT_EQ(largest.block.size(), 1985u * 33 + 1);
}

}  // namespace
}  // namespace romcodec

/*
 * Holds the generic block layout in place from both sides: the bytes the encoders must write, and
 * what the decoder must make of well-formed, odd and broken blocks. Fixed tables pair short inputs
 * with exact bytes, and the fast encoder, the reference encoder and the decoder are held against
 * the same rows. Where blocks are too long to write out, inputs are generated around the format's
 * limits, packed by both encoders, compared and unpacked again. The last tests work at 65,536
 * bytes, where a block is either just full or refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_test_support.h"

namespace romcodec {
namespace {

using namespace testing;

// ---------------------------------------------------------------------------------------

struct packing_example {
  const char* name;
  bytes input;
  // The whole block with its end byte. Both encoders must give exactly these bytes, so another
  // block that unpacks to the same input still fails.
  bytes packed;
};

// Packs as 6 literals, a copy of 11 from position 0 and 1 literal, 18 bytes in all. The copy
// writes positions 6 to 16 while reading 0 to 10, so from position 6 on it reads bytes it has just
// written.
const bytes hello = {0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x20, 0x48, 0x45, 0x4C,
                     0x4C, 0x4F, 0x20, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x21};

// The rows show how the encoders choose. Five 0x41 become a run of 4 and a literal; four would
// leave a run of only 3, so they go out as literals. With ten, the run of 9 is no longer than the
// copy the next byte can start, so a literal and that copy win. With 200 zeros the run of 200
// beats a next-byte copy of 199. Counts have ten bits, the top two in the op byte: 0x86 0x26 is 2
// x 256 + 38 = 550 pairs, or 1,100 bytes.
const packing_example packing_examples[] = {
    {"empty", {}, {0x00}},
    {"one_literal", {0x41}, {0x01, 0x41, 0x00}},
    {"run_of_4_stops_before_last_byte", repeat({0x41}, 4), {0x04, 0x41, 0x41, 0x41, 0x41, 0x00}},
    {"run_of_5", repeat({0x41}, 5), {0x80, 0x04, 0x41, 0x01, 0x41, 0x00}},
    {"next_byte_copy_ties_run_and_wins",
     repeat({0x41}, 10),
     {0x01, 0x41, 0xFC, 0x09, 0x00, 0x00, 0x00}},
    {"pair_pattern_stops_before_last_two",
     repeat({0x41, 0x42}, 7),
     {0x84, 0x06, 0x41, 0x42, 0x02, 0x41, 0x42, 0x00}},
    {"copy_of_8",
     cat({repeat({0x41, 0x42, 0x43, 0x44}, 3), {0x58, 0x59, 0x5A}}),
     {0x04, 0x41, 0x42, 0x43, 0x44, 0xFC, 0x08, 0x00, 0x00, 0x03, 0x58, 0x59, 0x5A, 0x00}},
    {"copy_overlaps_its_output",
     hello,
     {0x06, 0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x20, 0xFC, 0x0B, 0x00, 0x00, 0x01, 0x21, 0x00}},
    {"quad_pattern_of_7",
     cat({repeat({0x01, 0x02, 0x03, 0x04}, 7), {0x5A}}),
     {0x88, 0x07, 0x01, 0x02, 0x03, 0x04, 0x01, 0x5A, 0x00}},
    {"quad_pattern_cut_by_end_becomes_copy",
     repeat({0x01, 0x02, 0x03, 0x04}, 7),
     {0x04, 0x01, 0x02, 0x03, 0x04, 0xFC, 0x18, 0x00, 0x00, 0x00}},
    {"byte_run_beats_next_byte_copy",
     cat({{0x78, 0x79, 0x7A}, repeat({0x00}, 200), {0x21}}),
     {0x03, 0x78, 0x79, 0x7A, 0x80, 0xC8, 0x00, 0x01, 0x21, 0x00}},
    {"pair_pattern_covers_more_than_1023",
     cat({repeat({0x07}, 1100), {0x51}}),
     {0x86, 0x26, 0x07, 0x07, 0x01, 0x51, 0x00}},
    {"literal_runs_of_127_and_73", seq(0, 200),
     cat({{0x7F}, seq(0, 127), {0x49}, seq(127, 73), {0x00}})},
};

// Unpacks the table's bytes and not an encoder's output, so the decoder is tested on its own. The
// block comparisons use EXPECT, which lets the decoder run even when an encoder's bytes differ.
TEST(generic, packs_the_examples_byte_for_byte_and_unpacks_them) {
  for (const packing_example& example : packing_examples) {
    SCOPED_TRACE(example.name);
    const packed fast = pack("generic", example.input);
    const packed reference = pack_reference("generic", example.input);
    ASSERT_EQ(fast.status, codec_status::ok);
    ASSERT_EQ(reference.status, codec_status::ok);
    EXPECT_EQ(fast.block, example.packed);
    EXPECT_EQ(reference.block, example.packed);
    const unpacked back = unpack("generic", example.packed);
    ASSERT_EQ(back.status, codec_status::ok);
    EXPECT_EQ(back.consumed, example.packed.size());
    EXPECT_EQ(back.out, example.input);
  }
}

// ---------------------------------------------------------------------------------------

struct decode_example {
  const char* name;
  bytes packed;
  bytes output;
  // Bytes read up to and including the end byte. The first row holds two bytes but consumes 1.
  std::size_t consumed;
};

// Used on both sides of one row below. It has to be initialized before decode_examples copies it,
// which their order in this file ensures.
const bytes literal_127 = seq(0x20, 127);

// Blocks chosen to try the decoder, whether or not an encoder would write them. A count of 0
// differs by op: a byte run still consumes its fill byte, while a pattern consumes nothing more,
// so the 0x01 after it is read as a literal op. A pattern's count is in repeats, not bytes: 0x8C
// 0x02 writes its six bytes twice.
const decode_example decode_examples[] = {
    {"end_byte_only", {0x00, 0x41}, {}, 1},
    {"byte_run_of_count_0_passes_its_fill_byte", {0x80, 0x00, 0x41, 0x00}, {}, 4},
    {"pattern_of_count_0_leaves_its_first_byte_as_op", {0x84, 0x00, 0x01, 0x58, 0x00}, {0x58}, 5},
    {"pattern_of_three_words",
     {0x8C, 0x02, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x00},
     repeat({0x41, 0x42, 0x43, 0x44, 0x45, 0x46}, 2),
     9},
    {"pattern_of_thirty_words", cat({{0xF8, 0x01}, seq(0, 60), {0x00}}), seq(0, 60), 63},
    {"largest_copy", {0x01, 0x5A, 0xFF, 0xFF, 0x00, 0x00, 0x00}, repeat({0x5A}, 1024), 7},
    {"overlapping_copy",
     {0x02, 0x41, 0x42, 0xFC, 0x03, 0x00, 0x00, 0x00},
     {0x41, 0x42, 0x41, 0x42, 0x41},
     8},
    {"literal_of_127", cat({{0x7F}, literal_127, {0x00}}), literal_127, 129},
    {"largest_byte_run", {0x83, 0xFF, 0x33, 0x00}, repeat({0x33}, 1023), 4},
};

TEST(generic, decodes_edge_case_blocks_as_the_layout_says) {
  for (const decode_example& example : decode_examples) {
    SCOPED_TRACE(example.name);
    const unpacked back = unpack("generic", example.packed);
    ASSERT_EQ(back.status, codec_status::ok);
    EXPECT_EQ(back.consumed, example.consumed);
    EXPECT_EQ(back.produced, example.output.size());
    EXPECT_EQ(back.out, example.output);
  }
}

// A copy from positions not yet produced reads what the output buffer holds there, one byte
// at a time front to back, up to the buffer's last byte.
TEST(generic, copy_ahead_of_output_reads_old_buffer_bytes) {
  // Neighbouring bytes differ by 7, so a copy that starts one position off gives other bytes than
  // expected.
  bytes prefill(max_block_size, 0);
  for (std::size_t i = 0; i < prefill.size(); ++i) {
    prefill[i] = static_cast<byte>(i * 7 + 3);
  }

  // Source 0x1000.. was never written by this block.
  const unpacked ahead = unpack("generic", {0xFC, 0x04, 0x00, 0x10, 0x00}, no_length, {prefill});
  ASSERT_EQ(ahead.status, codec_status::ok);
  EXPECT_EQ(ahead.out, bytes(prefill.begin() + 0x1000, prefill.begin() + 0x1004));

  // Source 1..4 while writing 0..3: each byte is read before it is overwritten.
  const unpacked shifted = unpack("generic", {0xFC, 0x04, 0x01, 0x00, 0x00}, no_length, {prefill});
  ASSERT_EQ(shifted.status, codec_status::ok);
  EXPECT_EQ(shifted.out, bytes(prefill.begin() + 1, prefill.begin() + 5));

  // Position + length = 65,536 exactly: the last bytes of the buffer.
  const unpacked last = unpack("generic", {0xFC, 0x08, 0xF8, 0xFF, 0x00}, no_length, {prefill});
  ASSERT_EQ(last.status, codec_status::ok);
  EXPECT_EQ(last.out, bytes(prefill.end() - 8, prefill.end()));
}

struct decode_error_case {
  const char* name;
  bytes packed;
  codec_status status;
};

// 64 byte runs of 1023 (65,472 bytes), then `tail`.
bytes near_full_output(const bytes& tail) {
  return cat({repeat({0x83, 0xFF, 0x00}, 64), tail});
}

// near_full_output leaves room for 64 bytes. The overflow rows ask for more: a run of 65, a run of
// 64 and then one literal, 33 pairs (66 bytes), a copy of 65. The last two rows have room for
// their output, but their source range ends past 65,536: 0xFFF8 + 16 and 65,535 + 2.
const decode_error_case decode_errors[] = {
    {"empty_window", {}, codec_status::reads_past_input},
    {"no_end_byte", {0x01, 0x41}, codec_status::reads_past_input},
    {"literal_runs_past_input", {0x05, 0x41, 0x42}, codec_status::reads_past_input},
    {"byte_run_without_count", {0x80}, codec_status::reads_past_input},
    {"byte_run_without_fill", {0x80, 0x05}, codec_status::reads_past_input},
    {"pattern_runs_past_input", {0x84, 0x03, 0x41}, codec_status::reads_past_input},
    {"pattern_of_count_0_at_end", {0x84, 0x00}, codec_status::reads_past_input},
    {"copy_without_position", {0xFC, 0x03, 0x00}, codec_status::reads_past_input},
    {"byte_runs_past_65536", near_full_output({0x80, 0x41, 0x00, 0x00}),
     codec_status::output_overflow},
    {"literal_past_65536", near_full_output({0x80, 0x40, 0x00, 0x01, 0x41, 0x00}),
     codec_status::output_overflow},
    {"pattern_past_65536", near_full_output({0x84, 0x21, 0x01, 0x02, 0x00}),
     codec_status::output_overflow},
    {"copy_output_past_65536", near_full_output({0xFC, 0x41, 0x00, 0x00, 0x00}),
     codec_status::output_overflow},
    {"copy_source_past_65536", {0xFC, 0x10, 0xF8, 0xFF, 0x00}, codec_status::copy_past_output},
    {"copy_source_at_65535_of_2",
     {0x01, 0x41, 0xFC, 0x02, 0xFF, 0xFF, 0x00},
     codec_status::copy_past_output},
};

TEST(generic, decoder_refuses_blocks_that_leave_its_buffers) {
  for (const decode_error_case& error : decode_errors) {
    SCOPED_TRACE(error.name);
    EXPECT_EQ(unpack("generic", error.packed).status, error.status);
  }
  // Exactly 65,536 bytes of output is fine.
  const unpacked full = unpack("generic", near_full_output({0x80, 0x40, 0x00, 0x00}));
  ASSERT_EQ(full.status, codec_status::ok);
  // 65,472 + 64 = 65,536, so the limit itself is allowed and one byte more is an overflow.
  EXPECT_EQ(full.produced, max_block_size);
}

// A window whose end byte lies past the block: the decoder stops at the end byte.
TEST(generic, decoder_reads_nothing_after_the_end_byte) {
  // Filled with 0xFF, which as an op starts a copy of 1023 from 0xFFFF. A decoder that went on
  // after the end byte would therefore fail with an error and not pass by luck.
  bytes window(read_window_size, 0xFF);
  const bytes block = {0x02, 0x41, 0x42, 0x00};
  std::copy(block.begin(), block.end(), window.begin());
  const unpacked back = unpack("generic", window);
  ASSERT_EQ(back.status, codec_status::ok);
  EXPECT_EQ(back.consumed, 4u);
  EXPECT_EQ(back.out, (bytes{0x41, 0x42}));
}

// ---------------------------------------------------------------------------------------

struct round_trip_case {
  std::string name;
  bytes input;
};

// Builds inputs whose runs, patterns and copies end just below, at and just above the limits,
// where an encoder is most easily off by one. No packed bytes are listed; the caller compares the
// encoders with each other and unpacks.
std::vector<round_trip_case> boundary_inputs() {
  std::vector<round_trip_case> cases;
  // 3 to 5 surround the shortest run and 1022 to 1025 the longest. 2047 is 2 x 1023 + 1 and 4093
  // is 4 x 1023 + 1, where a pair or quad pattern of 1023 repeats leaves one byte over.
  for (std::size_t length : {3, 4, 5, 1022, 1023, 1024, 1025, 1100, 2047, 2048, 4093}) {
    cases.push_back({"run_" + std::to_string(length), repeat({0x41}, length)});
    cases.push_back(
        {"run_" + std::to_string(length) + "_between_noise",
         cat({testing::noise(9, length), repeat({0x00}, length), testing::noise(9, length + 1)})});
  }
  // Patterns cut by the end of the input at every phase.
  for (std::size_t length = 8; length < 16; ++length) {
    cases.push_back({"pair_pattern_cut_" + std::to_string(length), cut_pattern(2, length, 1)});
    // Lengths 28 to 35: from seven whole quads on, ending at each of the four phases twice.
    cases.push_back({"quad_pattern_cut_" + std::to_string(length), cut_pattern(4, length + 20, 2)});
  }
  cases.push_back({"pair_pattern_of_1023_repeats_and_more", cut_pattern(2, 2 * 1023 + 7, 3)});
  cases.push_back({"quad_pattern_of_1023_repeats_and_more", cut_pattern(4, 4 * 1023 + 9, 4)});
  // A copy of exactly 1023 bytes, one of 1022, and one that the cap cuts.
  for (std::size_t length : {1022, 1023, 1024}) {
    const bytes unit = testing::text(length, 5);
    cases.push_back({"copy_" + std::to_string(length),
                     cat({unit, testing::noise(3, 6), unit, testing::noise(3, 7)})});
  }
  // A literal run holds at most 127 bytes, so 255 bytes that do not pack need three runs: 127, 127
  // and 1.
  cases.push_back({"literal_runs_of_127_and_128", testing::noise(127 + 128, 8)});
  // At the start of the last part the copy here has 1022 bytes (from the first part) and the
  // copy for the next byte 1023 (from the second): the byte goes out as a literal.
  const bytes w = testing::text(1023, 9);
  // Two bytes short of w, so that 0x01 and head together match for 1 + 1021 = 1022 bytes. The full
  // w in the middle follows 0x03 and not 0x01, so only a copy starting one byte later can use it.
  const bytes head(w.begin(), w.begin() + 1021);
  cases.push_back({"next_byte_copy_one_longer_at_the_cap",
                   cat({{0x01}, head, {0x02}, {0x03}, w, {0x01}, w, testing::noise(4, 9)})});
  return cases;
}

TEST(generic, boundary_inputs_round_trip_with_both_encoders) {
  for (const round_trip_case& c : boundary_inputs()) {
    SCOPED_TRACE(c.name);
    const packed fast = pack("generic", c.input);
    ASSERT_EQ(fast.status, codec_status::ok);
    EXPECT_EQ(pack_reference("generic", c.input).block, fast.block);
    const unpacked back = unpack("generic", fast.block);
    ASSERT_EQ(back.status, codec_status::ok);
    EXPECT_EQ(back.consumed, fast.block.size());
    EXPECT_EQ(back.out, c.input);
  }
}

// 511 literal runs of 127 bytes, one of 126 and the end byte: exactly 65,536 bytes.
TEST(generic, incompressible_input_of_65023_bytes_packs_to_exactly_65536) {
  // 511 x 127 + 126 = 65,023. Each run costs one op byte more than it holds: 511 x 128 + 127 + 1 =
  // 65,536.
  const bytes input = testing::noise(65023, 11);
  const packed p = pack("generic", input);
  ASSERT_EQ(p.status, codec_status::ok);
  ASSERT_EQ(p.block.size(), max_block_size);
  EXPECT_EQ(p.block[0], 0x7F);
  // The op byte of the last literal run, after 511 runs of 128 packed bytes each.
  EXPECT_EQ(p.block[511 * 128], 126);
  EXPECT_EQ(p.block.back(), 0x00);
  const unpacked back = unpack("generic", p.block);
  ASSERT_EQ(back.status, codec_status::ok);
  EXPECT_EQ(back.out, input);
}

// One byte more fills the last run to 127: 512 x 128 + 1 = 65,537, one over the limit.
TEST(generic, incompressible_input_of_65024_bytes_is_too_large) {
  const bytes input = testing::noise(65024, 12);
  const packed refused = pack("generic", input, 0xEE);
  EXPECT_EQ(refused.status, codec_status::packed_too_large);
  // Nothing is written past the output it was given.
  for (const byte b : refused.past_dst) {
    ASSERT_EQ(b, 0xEE);
  }
}

// Copy positions have 16 bits: an input longer than one block has no packed form.
TEST(generic, input_longer_than_a_block_is_refused) {
  // One repeated byte would pack to very little, so the refusal can only come from the input's
  // length.
  const bytes input(max_block_size + 1, 0x41);
  EXPECT_EQ(pack("generic", input).status, codec_status::packed_too_large);
  EXPECT_EQ(pack_reference("generic", input).status, codec_status::packed_too_large);
}

}  // namespace
}  // namespace romcodec

// The rampart, gyruss and pipedream run-length formats: packing examples, decoder edge cases,
// bounds, and round trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_test_support.h"

namespace romcodec {
namespace {

using namespace testing;

// Walks an encoder's block and checks that it uses only the ops the encoders write: runs of 3
// to max_run, literals of 1 to 126, and FF only at the end.
void expect_encoder_ops(const bytes& block, std::size_t max_run) {
  // r stands on an op byte at the start of each turn, so a wrong step from one op would make the
  // next turn read a data byte as an op.
  std::size_t r = 0;
  // FF has to be tested before the literal branch: it has its top bit set and would otherwise pass
  // for a literal of 127 bytes. A data byte of FF does no harm, since the steps below jump over an
  // op's data.
  while (r < block.size() && block[r] != 0xFF) {
    const byte b = block[r];
    // 80 is kept out because the decoders disagree on it: rampart reads a literal of 256 bytes,
    // gyruss an empty one.
    if (b >= 0x80) {
      ASSERT_GE(b, 0x81) << "op at " << r;
      // The op byte plus its count of data bytes: 83 11 11 22 moves r by 4.
      r += 1 + (b - 0x80);
    } else {
      // Two equal bytes gain nothing as a run op, so the encoders leave them in a literal and the
      // shortest run is 3.
      ASSERT_GE(b, 3) << "run op at " << r;
      ASSERT_LE(b, max_run) << "run op at " << r;
      // A run takes two bytes whatever its length, the count and the fill byte.
      r += 2;
    }
  }
  // This one comparison catches three faults: bytes after the FF, a block with no FF, and a last
  // op whose data would reach past the end. In the last two r is at least block.size(), so r + 1
  // cannot equal it.
  ASSERT_EQ(r + 1, block.size()) << "FF must end the block, and only there";
}

// One input with the block expected from each encoder. The two blocks differ once a run is longer
// than 126, because the rest left after the cut then differs by one for each full run.
struct packing_example {
  const char* name;
  bytes input;
  bytes rampart;  // encode_rampart's block
  bytes gyruss;   // encode_gyruss's block: runs stop at 126
};

// The rest of a cut run is treated as a fresh run. Of 129 equal bytes rampart takes 127 and leaves
// 2, which are too few for a run and join the 22 in a literal, 83 11 11 22; gyruss takes 126 and
// leaves 3, which make a run, 03 11, and the 22 gets a literal of its own.
std::vector<packing_example> packing_examples() {
  const bytes x = {0x5A};
  return {
      {"empty", {}, {0xFF}, {0xFF}},
      {"one_byte", {0x41}, {0x81, 0x41, 0xFF}, {0x81, 0x41, 0xFF}},
      {"two_equal_stay_literal_three_run",
       {0x41, 0x41, 0x42, 0x42, 0x42},
       {0x82, 0x41, 0x41, 0x03, 0x42, 0xFF},
       {0x82, 0x41, 0x41, 0x03, 0x42, 0xFF}},
      {"run_between_literals",
       {0x41, 0x42, 0x42, 0x42, 0x42, 0x43},
       {0x81, 0x41, 0x04, 0x42, 0x81, 0x43, 0xFF},
       {0x81, 0x41, 0x04, 0x42, 0x81, 0x43, 0xFF}},
      {"131_equal_then_other",
       cat({rep(131, 0x11), {0x22}}),
       {0x7F, 0x11, 0x04, 0x11, 0x81, 0x22, 0xFF},
       {0x7E, 0x11, 0x05, 0x11, 0x81, 0x22, 0xFF}},
      {"129_equal_then_other",
       cat({rep(129, 0x11), {0x22}}),
       {0x7F, 0x11, 0x83, 0x11, 0x11, 0x22, 0xFF},
       {0x7E, 0x11, 0x03, 0x11, 0x81, 0x22, 0xFF}},
      {"130_different", seq(0, 130),
       cat({{0xFE}, seq(0, 126), {0x84, 0x7E, 0x7F, 0x80, 0x81, 0xFF}}),
       cat({{0xFE}, seq(0, 126), {0x84, 0x7E, 0x7F, 0x80, 0x81, 0xFF}})},
      {"run_of_3", rep(3, 0x5A), {0x03, 0x5A, 0xFF}, {0x03, 0x5A, 0xFF}},
      {"run_of_126", rep(126, 0x5A), {0x7E, 0x5A, 0xFF}, {0x7E, 0x5A, 0xFF}},
      {"run_of_127", rep(127, 0x5A), {0x7F, 0x5A, 0xFF}, {0x7E, 0x5A, 0x81, 0x5A, 0xFF}},
      {"run_of_128",
       rep(128, 0x5A),
       {0x7F, 0x5A, 0x81, 0x5A, 0xFF},
       {0x7E, 0x5A, 0x82, 0x5A, 0x5A, 0xFF}},
      {"run_of_129",
       rep(129, 0x5A),
       {0x7F, 0x5A, 0x82, 0x5A, 0x5A, 0xFF},
       {0x7E, 0x5A, 0x03, 0x5A, 0xFF}},
      {"run_of_254",
       rep(254, 0x5A),
       {0x7F, 0x5A, 0x7F, 0x5A, 0xFF},
       {0x7E, 0x5A, 0x7E, 0x5A, 0x82, 0x5A, 0x5A, 0xFF}},
      {"126_different", seq(0, 126), cat({{0xFE}, seq(0, 126), {0xFF}}),
       cat({{0xFE}, seq(0, 126), {0xFF}})},
      {"127_different", seq(0, 127), cat({{0xFE}, seq(0, 126), {0x81, 0x7E, 0xFF}}),
       cat({{0xFE}, seq(0, 126), {0x81, 0x7E, 0xFF}})},
      {"literal_flushed_before_run",
       cat({seq(1, 2), rep(3, 0x00), x}),
       {0x82, 0x01, 0x02, 0x03, 0x00, 0x81, 0x5A, 0xFF},
       {0x82, 0x01, 0x02, 0x03, 0x00, 0x81, 0x5A, 0xFF}},
  };
}

// Each format is packed, compared with the fixed block and then unpacked from the block just made,
// so an encoder and decoder that agreed on a wrong layout would still fail.
TEST(byte_run, packs_the_examples_byte_for_byte_and_unpacks_them) {
  for (const packing_example& row : packing_examples()) {
    SCOPED_TRACE(row.name);
    const packed r = pack("rampart", row.input);
    ASSERT_EQ(r.status, codec_status::ok);
    EXPECT_EQ(r.block, row.rampart);
    const unpacked ru = unpack("rampart", r.block);
    ASSERT_EQ(ru.status, codec_status::ok);
    EXPECT_EQ(ru.out, row.input);
    // consumed includes the closing FF, so it must equal the size of the whole block.
    EXPECT_EQ(ru.consumed, r.block.size());

    const packed g = pack("gyruss", row.input);
    ASSERT_EQ(g.status, codec_status::ok);
    EXPECT_EQ(g.block, row.gyruss);
    const unpacked gu = unpack("gyruss", g.block);
    ASSERT_EQ(gu.status, codec_status::ok);
    EXPECT_EQ(gu.out, row.input);
    EXPECT_EQ(gu.consumed, g.block.size());
    // In a gyruss block 7F is a four-byte code that makes no output, not a run of 127. A count
    // above 0 here would mean that the encoder had written a run past its cap of 126.
    EXPECT_EQ(gu.special_codes, 0u);
  }
}

// A block made by hand with what decoding must report. consumed can be less than src.size() when
// decoding ends early, and special_codes counts gyruss's 7F codes, so it is 0 for the other two
// formats.
struct decode_case {
  const char* name;
  const char* format;
  bytes src;
  bytes out;
  std::size_t consumed;
  std::size_t special_codes;
};

TEST(byte_run, decodes_edge_case_blocks_as_the_layout_says) {
  // The same seven bytes are read both ways. Gyruss skips 7F with its three bytes and is left with
  // 03 41, three bytes of output; rampart reads 7F 01, 02 03 and 03 41, which make 127 + 2 + 3
  // bytes.
  const bytes code_block = {0x7F, 0x01, 0x02, 0x03, 0x03, 0x41, 0xFF};
  const bytes literal_256 = seq(7, 256);
  // The pipedream rows have the fill byte first and the count second, with no terminator. Counts
  // up to 80 make that many bytes, 128 at most, and 81 and FF make none; two bytes are consumed in
  // all of them.
  const decode_case cases[] = {
      {"gyruss_7f_is_a_code_of_four_bytes", "gyruss", code_block, rep(3, 0x41), 7, 1},
      {"rampart_7f_is_a_run_of_127", "rampart", code_block,
       cat({rep(127, 0x01), rep(2, 0x03), rep(3, 0x41)}), 7, 0},
      // A gyruss code may swallow the next op's bytes; decoding goes on after it.
      {"gyruss_code_swallows_a_literal_op",
       "gyruss",
       {0x7F, 0x11, 0x83, 0x11, 0x11, 0x22, 0xFF},
       rep(17, 0x22),
       7,
       1},
      {"gyruss_codes_are_counted",
       "gyruss",
       {0x7F, 0, 0, 0, 0x81, 0x41, 0x7F, 9, 9, 9, 0xFF},
       {0x41},
       11,
       2},
      {"rampart_80_is_a_256_byte_literal", "rampart", cat({{0x80}, literal_256, {0xFF}}),
       literal_256, 258, 0},
      {"gyruss_80_is_empty", "gyruss", {0x80, 0x81, 0x41, 0xFF}, {0x41}, 4, 0},
      {"rampart_run_of_0", "rampart", {0x00, 0x41, 0xFF}, {}, 3, 0},
      {"gyruss_run_of_0", "gyruss", {0x00, 0x41, 0xFF}, {}, 3, 0},
      {"rampart_terminator_alone", "rampart", {0xFF}, {}, 1, 0},
      {"gyruss_terminator_alone", "gyruss", {0xFF}, {}, 1, 0},
      {"rampart_stops_at_the_terminator",
       "rampart",
       {0x02, 0x41, 0xFF, 0x05, 0x42},
       rep(2, 0x41),
       3,
       0},
      {"pipedream_count_0", "pipedream", {0x55, 0x00}, {}, 2, 0},
      {"pipedream_count_1", "pipedream", {0x55, 0x01}, {0x55}, 2, 0},
      {"pipedream_count_80", "pipedream", {0x55, 0x80}, rep(128, 0x55), 2, 0},
      {"pipedream_count_81", "pipedream", {0x55, 0x81}, {}, 2, 0},
      {"pipedream_count_ff", "pipedream", {0x55, 0xFF}, {}, 2, 0},
      {"pipedream_reads_two_bytes_only", "pipedream", {0x55, 0x03, 0xFF, 0xFF}, rep(3, 0x55), 2, 0},
  };
  // The status is asserted first, since the output and counts of a failed decode are not what the
  // rows describe.
  for (const decode_case& c : cases) {
    SCOPED_TRACE(c.name);
    const unpacked u = unpack(c.format, c.src);
    ASSERT_EQ(u.status, codec_status::ok);
    EXPECT_EQ(u.out, c.out);
    EXPECT_EQ(u.consumed, c.consumed);
    EXPECT_EQ(u.special_codes, c.special_codes);
  }
}

// Only the status is compared for these rows; what was produced before the decoder stopped is left
// open.
struct error_case {
  const char* name;
  const char* format;
  bytes src;
  codec_status status;
};

// 516 runs of 127 make 65,532 bytes; a last run of `last` bytes follows, then FF.
bytes runs_to(byte last) {
  bytes src;
  for (int i = 0; i < 516; ++i) {
    src.push_back(0x7F);
    src.push_back(0x00);
  }
  // The last run decides the total: 4 gives 65,536 bytes, exactly full, and 5 gives one byte too
  // many. It must stay below 80 to be read as a run at all.
  src.push_back(last);
  src.push_back(0x00);
  src.push_back(0xFF);
  return src;
}

// 521 runs of 126 make 65,646 bytes.
bytes gyruss_runs_past_the_output() {
  // Runs of 126 are used because 7F would be a code in gyruss and make no output. After 520 runs
  // there are 65,520 bytes, so the 521st is the one that crosses 65,536.
  bytes src;
  for (int i = 0; i < 521; ++i) {
    src.push_back(0x7E);
    src.push_back(0x01);
  }
  // With its terminator the block is well formed, which leaves the output size as its one fault.
  src.push_back(0xFF);
  return src;
}

TEST(byte_run, decoders_stop_at_their_bounds) {
  // Several rows are short by a single byte: the 80 literal has 255 of its 256 bytes, and the
  // gyruss code has two of its three. In gyruss_no_terminator the last 80 is an empty literal, so
  // the failing read is that of the next op.
  const error_case cases[] = {
      {"rampart_empty_src", "rampart", {}, codec_status::reads_past_input},
      {"rampart_no_terminator",
       "rampart",
       {0x81, 0x41, 0x03, 0x42},
       codec_status::reads_past_input},
      {"rampart_literal_past_src", "rampart", {0x85, 1, 2, 3}, codec_status::reads_past_input},
      {"rampart_80_literal_past_src", "rampart", cat({{0x80}, seq(0, 255)}),
       codec_status::reads_past_input},
      {"rampart_run_without_fill_byte", "rampart", {0x05}, codec_status::reads_past_input},
      {"gyruss_no_terminator", "gyruss", {0x03, 0x42, 0x80}, codec_status::reads_past_input},
      {"gyruss_code_past_src", "gyruss", {0x7F, 0x01, 0x02}, codec_status::reads_past_input},
      {"gyruss_literal_past_src", "gyruss", {0x82, 0x41}, codec_status::reads_past_input},
      {"pipedream_one_byte", "pipedream", {0x55}, codec_status::reads_past_input},
      {"pipedream_empty", "pipedream", {}, codec_status::reads_past_input},
      {"rampart_runs_past_65536", "rampart", runs_to(5), codec_status::output_overflow},
      {"gyruss_runs_past_65536", "gyruss", gyruss_runs_past_the_output(),
       codec_status::output_overflow},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unpack(c.format, c.src).status, c.status);
  }
}

TEST(byte_run, output_of_exactly_65536_bytes_fits_and_nothing_is_written_past_it) {
  // 516 * 127 + 4 = 65,536, the largest output that must still be accepted.
  const unpacked full = unpack("rampart", runs_to(4));
  ASSERT_EQ(full.status, codec_status::ok);
  EXPECT_EQ(full.out, rep(max_block_size, 0x00));

  // A literal that would pass the end, into a dst with guard bytes behind it.
  bytes src = runs_to(4);
  // The old FF has to go first, or decoding would end there and never reach the added literal.
  src.pop_back();
  src.insert(src.end(), {0x81, 0x41, 0xFF});
  // The guard value EE differs from both the run's 00 and the literal's 41, so a stray write of
  // either would show in past_dst.
  const unpacked past = unpack("rampart", src, no_length, {bytes(), 0xEE});
  EXPECT_EQ(past.status, codec_status::output_overflow);
  EXPECT_EQ(past.past_dst, rep(16, 0xEE));

  // pipedream's run into an output too small for it.
  const bytes run = {0x55, 0x80};
  // The run is 128 bytes and the span is given as 127, one too few. The four bytes behind it
  // belong to the same vector, so a write past the span can be checked without leaving the memory
  // the test owns.
  bytes small(127 + 4, 0xEE);
  EXPECT_EQ(
      decode_pipedream(byte_view{run.data(), run.size()}, byte_span{small.data(), 127}).status,
      codec_status::output_overflow);
  EXPECT_EQ(bytes(small.begin() + 127, small.end()), rep(4, 0xEE));
}

// 65,018 bytes without three equal in a row pack to exactly 65,536 bytes (516 full literals,
// one of two bytes, FF); one byte more does not fit.
TEST(byte_run, encoders_refuse_a_block_over_65536_bytes) {
  for (const char* format : {"rampart", "gyruss"}) {
    // seq counts upwards, so no two neighbours are equal and the encoders have nothing but
    // literals to write: 516 * 127 + 3 + 1 = 65,536.
    const packed fits = pack(format, seq(0, 65018));
    ASSERT_EQ(fits.status, codec_status::ok);
    EXPECT_EQ(fits.block.size(), max_block_size);
    // The gyruss block is also unpacked as rampart. That works because literals of 1 to 126 and
    // the closing FF mean the same in both formats.
    EXPECT_EQ(unpack("rampart", fits.block).out, seq(0, 65018));

    // The extra byte lengthens the last literal from two bytes to three and the block to 65,537.
    const packed too_long = pack(format, seq(0, 65019), 0xEE);
    EXPECT_EQ(too_long.status, codec_status::packed_too_large);
    EXPECT_EQ(too_long.past_dst, rep(16, 0xEE));
  }
}

// max_run is the cap handed to expect_encoder_ops, the one thing in which the two encoders' op
// sets differ.
struct codec_pair {
  const char* format;
  std::size_t max_run;
};
// Gyruss stops one short of rampart because 7F, which would be its run of 127, is a code there.
const codec_pair codec_pairs[] = {{"rampart", 127}, {"gyruss", 126}};

// Round trips of these inputs are among every format's; here, the ops the blocks hold.
TEST(byte_run, encoders_write_only_runs_of_3_up_to_their_cap_and_literals_of_1_to_126) {
  // The two full blocks give the longest runs possible, and the one of FF also shows that a fill
  // byte equal to the terminator is not taken for it.
  std::vector<std::pair<std::string, bytes>> inputs = {
      {"text", testing::text(20000, 1)},
      {"code", testing::code(20000, 2)},
      {"tiles", testing::tiles(20000, 3)},
      {"runs_and_noise", testing::runs_and_noise(40000, 4)},
      {"noise", testing::noise(5000, 5)},
      {"full_block_of_zeros", testing::run(max_block_size, 0)},
      {"full_block_of_ff", testing::run(max_block_size, 0xFF)},
  };
  // Runs of every length around the cuts, between literal bytes.
  bytes runs;
  // The lengths lie around one, two and three full runs of both caps. 381 is 3 * 127 with nothing
  // left for rampart, but 3 * 126 + 3 for gyruss, which ends in the shortest run.
  for (std::size_t length :
       {1, 2, 3, 4, 125, 126, 127, 128, 129, 130, 252, 253, 254, 255, 256, 381, 382}) {
    runs.insert(runs.end(), length, static_cast<byte>(length));
    runs.push_back(0xFF);
  }
  inputs.push_back({"runs_around_the_cuts", runs});
  // Literal stretches of every length around the cut, between runs.
  bytes literals;
  // Literals are cut at 126 in both formats, so 126 and 252 fill their ops exactly while 127 and
  // 253 leave a literal of one byte.
  for (std::size_t length : {1, 2, 125, 126, 127, 128, 252, 253}) {
    const bytes stretch = seq(length, length);
    literals.insert(literals.end(), stretch.begin(), stretch.end());
    // Three equal bytes are the fewest that become a run, which is enough to make the encoder
    // flush the literal before them.
    literals.insert(literals.end(), 3, 0xFF);
  }
  inputs.push_back({"literals_around_the_cut", literals});

  for (const auto& [name, in] : inputs) {
    SCOPED_TRACE(name);
    for (const codec_pair& pair : codec_pairs) {
      const packed p = pack(pair.format, in);
      ASSERT_EQ(p.status, codec_status::ok);
      // A failed ASSERT in the helper returns from the helper alone, so the remaining formats and
      // inputs are still checked.
      expect_encoder_ops(p.block, pair.max_run);
    }
  }
}

}  // namespace
}  // namespace romcodec

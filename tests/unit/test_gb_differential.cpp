// encode_gb against the plain search of encode_gb_reference: the same bytes on many inputs.
// One set of tables serves every input, as in a run of the tool, so a search that left
// anything behind for the next input would show here too.
#include <gtest/gtest.h>

#include <string>

#include "codec_test_support.h"

namespace romcodec {
namespace {

using namespace testing;

void expect_same_blocks(const std::string& name, const bytes& in) {
  SCOPED_TRACE(name + " of " + std::to_string(in.size()) + " bytes");
  const packed fast = pack("gb", in);
  const packed reference = pack_reference("gb", in);
  ASSERT_EQ(fast.status, reference.status);
  if (fast.status != codec_status::ok) return;
  ASSERT_EQ(fast.block.size(), reference.block.size());
  ASSERT_EQ(fast.block, reference.block);
  const unpacked back = unpack("gb", fast.block);
  ASSERT_EQ(back.status, codec_status::ok);
  EXPECT_EQ(back.out, in);
}

// Pieces of every kind with lengths and distances around the format's limits: runs, text,
// noise, short and long periods, and repeats of earlier bytes from up to 300 back. It switches
// often between long copies and literal stretches.
bytes mixed(std::size_t n, std::uint64_t seed) {
  random_bytes rng(seed);
  bytes out;
  while (out.size() < n) {
    const std::uint32_t kind = rng.below(5);
    const std::size_t length = 1 + rng.below(kind == 2 ? 50 : 300);
    if (kind == 0) {
      out.insert(out.end(), length, static_cast<byte>(rng.below(3) == 0 ? 0 : rng.next()));
    } else if (kind == 1) {
      const bytes piece = testing::text(length, rng.next());
      out.insert(out.end(), piece.begin(), piece.end());
    } else if (kind == 2) {
      const bytes piece = testing::noise(length, rng.next());
      out.insert(out.end(), piece.begin(), piece.end());
    } else if (kind == 3) {
      const bytes piece = testing::periodic(2 * length, 1 + rng.below(260), rng.next());
      out.insert(out.end(), piece.begin(), piece.end());
    } else if (!out.empty()) {
      const std::size_t back =
          1 + rng.below(static_cast<std::uint32_t>(out.size() < 300 ? out.size() : 300));
      const std::size_t from = out.size() - back;
      for (std::size_t k = 0; k < length; ++k)
        out.push_back(out[from + k]);
    }
  }
  out.resize(n);
  return out;
}

TEST(gb_differential, generated_inputs) {
  const int rounds = testing::differential_rounds(2);
  for (int round = 0; round < rounds; ++round) {
    random_bytes rng(1000 + round);
    const std::uint64_t seed = rng.next();
    // The first round packs whole blocks; later ones vary the length.
    const std::size_t n = round == 0 ? max_block_size : 1 + rng.below(20000);
    expect_same_blocks("text", testing::text(n, seed));
    expect_same_blocks("code", testing::code(n, seed));
    expect_same_blocks("tiles", testing::tiles(n, seed));
    expect_same_blocks("runs_and_noise", testing::runs_and_noise(n, seed));
    expect_same_blocks("mixed", mixed(n, seed));
    expect_same_blocks("noise", testing::noise(n < 8000 ? n : 8000, seed));
  }
}

TEST(gb_differential, periodic_patterns) {
  const int rounds = testing::differential_rounds(1);
  for (int round = 0; round < rounds; ++round) {
    random_bytes rng(2000 + round);
    const std::size_t n = 2000 + rng.below(6000);
    for (std::size_t period = 1; period <= 20; ++period)
      expect_same_blocks("period " + std::to_string(period),
                         testing::periodic(n, period, rng.next()));
    for (std::size_t period : {63, 64, 65, 85, 126, 127, 128, 129, 253, 254, 255, 256, 257})
      expect_same_blocks("period " + std::to_string(period),
                         testing::periodic(n, period, rng.next()));
  }
}

TEST(gb_differential, lengths_near_the_limits) {
  const int rounds = testing::differential_rounds(1);
  for (int round = 0; round < rounds; ++round) {
    random_bytes rng(3000 + round);
    for (std::size_t n :
         {0, 1, 2, 3, 126, 127, 128, 129, 254, 255, 256, 257, 258, 381, 382, 383, 510, 511, 512}) {
      const std::uint64_t seed = rng.next();
      const std::string length = " " + std::to_string(n);
      expect_same_blocks("text" + length, testing::text(n, seed));
      expect_same_blocks("run" + length, testing::run(n, static_cast<byte>(seed)));
      expect_same_blocks("mixed" + length, mixed(n, seed));
      expect_same_blocks("period 2" + length, testing::periodic(n, 2, seed));
    }
  }
}

}  // namespace
}  // namespace romcodec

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

// Copies reach 255 back and run to 127 bytes, literals hold 127.
const format_limits gb_limits = {
    {0, 1, 2, 3, 126, 127, 128, 129, 254, 255, 256, 257, 258, 381, 382, 383, 510, 511, 512},
    {63, 64, 65, 85, 126, 127, 128, 129, 253, 254, 255, 256, 257}};

TEST(gb, differential_fast_search_packs_as_the_reference) {
  const int rounds = testing::differential_rounds(2);
  for (int round = 0; round < rounds; ++round) {
    random_bytes rng(1000 + round);
    // The first round packs whole blocks; later ones vary the length.
    const std::size_t n = round == 0 ? max_block_size : 1 + rng.below(20000);
    for (const named_input& input : differential_inputs(round, n, gb_limits))
      expect_same_blocks(input.name, input.data);
  }
}

}  // namespace
}  // namespace romcodec

// Every format's packed bound, which romcodec_encode_bound gives callers to size their
// buffers, holds every block its encoder writes: on the generated inputs of every kind, cut to
// whole units, and on inputs built from each format's costliest ops.
#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "romcodec.h"  // compiled as C++ here

namespace romcodec {
namespace {

using testing::bytes;

// Inputs that make the encoders write their most expensive op sequences: single bytes
// between short repeats (a one-byte literal run then a two-byte copy or repeat), literal runs
// just past their longest, and noise.
std::vector<bytes> costly_inputs(std::uint64_t seed) {
  testing::random_bytes rng(seed);
  std::vector<bytes> inputs;
  for (const std::size_t gap : {1u, 2u, 3u}) {
    bytes input;
    while (input.size() < 0x6000) {
      for (std::size_t k = 0; k < gap; ++k)
        input.push_back(static_cast<byte>(rng.next()));
      const byte pair[2] = {input[input.size() - gap], static_cast<byte>(rng.below(4))};
      input.insert(input.end(), pair, pair + 2);
    }
    inputs.push_back(input);
  }
  for (const std::size_t length : {63u, 64u, 65u, 126u, 127u, 128u, 129u}) {
    inputs.push_back(testing::cat(
        {testing::noise(length, seed), testing::run(4, 0), testing::noise(length, seed + 1)}));
  }
  inputs.push_back(testing::noise(0xC000, seed));
  inputs.push_back(testing::noise(max_block_size, seed));
  return inputs;
}

TEST(packed_bound, holds_every_block_the_encoders_write) {
  for (std::size_t f = 0; f < format_count; ++f) {
    const format_descriptor& format = format_table[f];
    if (format.encode == nullptr) continue;
    std::vector<bytes> inputs = costly_inputs(f);
    for (int round = 0; round < 2; ++round) {
      for (testing::named_input& input : testing::differential_inputs(round, 3000, {}))
        inputs.push_back(input.data);
    }
    for (bytes& input : inputs) {
      input.resize(std::min(input.size(), format.largest_input));
      input.resize(input.size() - input.size() % format.input_unit);
      if (input.empty() && refusal_text(format, codec_status::empty_input) != nullptr) continue;
      const testing::packed block = testing::pack(format.name, input);
      SCOPED_TRACE(std::string(format.name) + ", " + std::to_string(input.size()) + " bytes");
      const std::size_t bound = format.packed_bound(input.size());
      EXPECT_EQ(romcodec_encode_bound(static_cast<int>(f), input.size()), bound);
      EXPECT_LE(bound, max_block_size);
      if (block.status == codec_status::packed_too_large) {
        EXPECT_EQ(bound, max_block_size);  // only a block past 65,536 bytes is refused
        continue;
      }
      ASSERT_EQ(block.status, codec_status::ok);
      EXPECT_LE(block.block.size(), bound);
    }
  }
}

TEST(packed_bound, is_reached_by_noise_in_the_literal_formats) {
  // Noise packs to literal runs alone: the bound of the formats that pack it so is exact.
  const bytes input = testing::noise(1000, 7);
  for (const char* name : {"generic", "rampart", "gyruss"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testing::pack(name, input).block.size(),
              testing::format_named(name).packed_bound(input.size()));
  }
}

}  // namespace
}  // namespace romcodec

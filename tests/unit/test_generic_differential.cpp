// The fast generic encoder against the plain reference: the same packed bytes on every
// input, and the match finder's answers against an exhaustive search at every position.
// ROMCODEC_DIFF_ROUNDS raises the number of generated inputs (make diff-long).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "generic_match.h"

namespace romcodec {
namespace {

using namespace testing;

struct named_input {
  std::string name;
  bytes data;
};

// Inputs of every kind for round `round`; the rounds cycle through five sizes.
std::vector<named_input> generated_inputs(int round) {
  static const std::size_t sizes[] = {3000, 700, 8000, 1500, 12000};
  const std::size_t n = sizes[round % 5];  // compound inputs stay within one block
  const std::uint64_t seed = 1000 + static_cast<std::uint64_t>(round);
  const std::string tag = "_" + std::to_string(round);
  std::vector<named_input> inputs = {
      {"text" + tag, testing::text(n, seed)},
      {"code" + tag, testing::code(n, seed)},
      {"tiles" + tag, testing::tiles(n, seed)},
      {"runs_and_noise" + tag, testing::runs_and_noise(n * 4, seed)},
      {"noise" + tag, testing::noise(n / 2, seed)},
      // The finder moves from its scan to its index part way through these.
      {"runs_then_text" + tag, cat({testing::run(n, 0x20), testing::text(n, seed)})},
      {"text_then_runs" + tag,
       cat({testing::text(n, seed), testing::run(3 * n, 0), testing::text(64, seed)})},
      {"periodic_then_code" + tag,
       cat({testing::periodic(3 * n, 3 + round % 40, seed), testing::code(n, seed)})},
  };
  for (std::size_t period = 1; period <= 20; ++period) {
    inputs.push_back(
        {"periodic_" + std::to_string(period) + tag,
         cat({cut_pattern(period, n + period, seed + period), testing::text(period, seed)})});
  }
  // Repeats that end near the 1023 caps of copies, runs and patterns.
  for (std::size_t length = 1021; length <= 1026; ++length) {
    inputs.push_back(
        {"run_" + std::to_string(length) + tag,
         cat({testing::noise(5, seed), testing::run(length, 0x41), testing::noise(5, seed + 1)})});
    inputs.push_back({"pairs_" + std::to_string(length) + tag,
                      cat({cut_pattern(2, 2 * length, seed), testing::noise(3, seed)})});
    inputs.push_back({"quads_" + std::to_string(length) + tag,
                      cat({cut_pattern(4, 4 * length, seed), testing::noise(3, seed)})});
    const bytes unit = testing::code(length, seed);
    inputs.push_back(
        {"copy_" + std::to_string(length) + tag, cat({unit, testing::noise(4, seed), unit, unit})});
  }
  // Lengths near the thresholds and the literal limit.
  for (std::size_t small : {1, 2, 3, 4, 5, 6, 9, 126, 127, 128, 129, 255}) {
    const std::string size = std::to_string(small) + tag;
    inputs.push_back({"small_text_" + size, testing::text(small, seed)});
    inputs.push_back({"small_run_" + size, testing::run(small, 0x33)});
    inputs.push_back({"small_pairs_" + size, cut_pattern(2, small, seed)});
    inputs.push_back({"small_noise_" + size, testing::noise(small, seed)});
  }
  return inputs;
}

TEST(generic, differential_fast_and_reference_pack_alike) {
  const int rounds = testing::differential_rounds(1);
  for (int round = 0; round < rounds; ++round) {
    for (const named_input& input : generated_inputs(round)) {
      SCOPED_TRACE(input.name);
      ASSERT_LE(input.data.size(), max_block_size);
      const packed fast = pack("generic", input.data);
      const packed reference = pack_reference("generic", input.data);
      ASSERT_EQ(fast.status, reference.status);
      ASSERT_EQ(fast.block, reference.block);
    }
  }
}

// Runs and patterns met for the first time right after literals, once the finder has
// moved on to its chains (after noise) or its index (after tiles): the steps before them
// are literals, and the run or pattern must still be found where it starts.
TEST(generic, differential_runs_and_patterns_after_literals) {
  const int rounds = testing::differential_rounds(1);
  for (int round = 0; round < rounds; ++round) {
    const std::uint64_t seed = 3000 + static_cast<std::uint64_t>(round);
    const named_input prefixes[] = {{"noise", testing::noise(6000, seed)},
                                    {"tiles", testing::tiles(20000, seed)}};
    for (const named_input& prefix : prefixes) {
      bytes input = prefix.data;
      std::uint64_t part = seed;
      for (std::size_t length : {4, 5, 6, 12}) {
        input = cat({input, testing::noise(9, ++part), testing::run(length, 0x11 + length)});
      }
      for (std::size_t repeats : {4, 5, 6, 9}) {
        input = cat({input, testing::noise(9, ++part), cut_pattern(2, 2 * repeats, ++part)});
      }
      for (std::size_t repeats : {6, 7, 8, 11}) {
        input = cat({input, testing::noise(9, ++part), cut_pattern(4, 4 * repeats, ++part)});
      }
      input = cat({input, testing::noise(9, ++part)});
      SCOPED_TRACE(prefix.name + " round " + std::to_string(round));
      const packed fast = pack("generic", input);
      const packed reference = pack_reference("generic", input);
      ASSERT_EQ(fast.status, reference.status);
      ASSERT_EQ(fast.block, reference.block);
    }
  }
}

// The exhaustive search with the finder's convention: length 0 for copies of 4 bytes or
// fewer, the lowest start among equal lengths, at most 1023 and never past the end.
generic_match exhaustive(const bytes& s, std::size_t q) {
  const std::size_t cap = std::min<std::size_t>(1023, s.size() - q);
  generic_match best{0, 0};
  for (std::size_t t = 0; t < q && best.length < cap; ++t) {
    std::size_t m = 0;
    while (m < cap && s[t + m] == s[q + m]) {
      ++m;
    }
    if (m > best.length) best = make_generic_match(m, t);
  }
  return best.length > 4 ? best : generic_match{0, 0};
}

std::vector<named_input> finder_inputs(int round) {
  const std::uint64_t seed = 2000 + static_cast<std::uint64_t>(round);
  const std::size_t n = 2500 + 500 * static_cast<std::size_t>(round % 4);
  return {
      {"text", testing::text(n, seed)},
      {"code", testing::code(n, seed)},
      {"tiles", testing::tiles(n, seed)},
      {"runs_and_noise", testing::runs_and_noise(n, seed)},
      {"noise", testing::noise(n / 4, seed)},
      // Long runs of ranks sharing up to 1023 bytes: whole blocks in the index.
      {"text_then_zeros", cat({testing::text(300, seed), testing::run(n + 2000, 0)})},
      {"zeros_then_noise", cat({testing::run(300, 0), testing::noise(20, seed)})},
      {"period_3", cut_pattern(3, n, seed)},
      {"period_7_then_text", cat({cut_pattern(7, n, seed), testing::text(300, seed)})},
      {"text_repeated", cat({testing::text(700, seed), testing::text(700, seed),
                             testing::text(700, seed + 1), testing::text(700, seed)})},
  };
}

TEST(generic, differential_finder_matches_exhaustive_search_at_every_position) {
  const generic_search_mode modes[] = {
      generic_search_mode::scan_only, generic_search_mode::chains_only,
      generic_search_mode::index_only, generic_search_mode::chains_then_index,
      generic_search_mode::adaptive};
  const int rounds = testing::differential_rounds(1);
  for (int round = 0; round < rounds; ++round) {
    for (const named_input& input : finder_inputs(round)) {
      std::vector<generic_match> expected(input.data.size());
      for (std::size_t q = 0; q < input.data.size(); ++q) {
        expected[q] = exhaustive(input.data, q);
      }
      for (const generic_search_mode mode : modes) {
        SCOPED_TRACE(input.name + " mode " + std::to_string(static_cast<int>(mode)));
        generic_match_finder finder(generic_tables_of(shared_scratch()),
                                    byte_view{input.data.data(), input.data.size()}, mode);
        for (std::size_t q = 0; q < input.data.size(); ++q) {
          const generic_match found = finder.longest(q);
          ASSERT_EQ(found.length, expected[q].length) << "at " << q;
          ASSERT_EQ(found.start, expected[q].start) << "at " << q;
        }
      }
    }
  }
}

}  // namespace
}  // namespace romcodec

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

// Copies, runs and patterns stop at 1023; copies count from 5 bytes, runs from 4, pair
// patterns from 5 repeats and quad patterns from 7; literal runs hold 127 bytes.
const format_limits generic_limits = {
    {1, 2, 3, 4, 5, 6, 7, 9, 126, 127, 128, 129, 255, 1021, 1022, 1023, 1024, 1025, 1026}, {}};

// The rounds cycle through five sizes.
std::vector<named_input> generated_inputs(int round) {
  static const std::size_t sizes[] = {3000, 700, 8000, 1500, 12000};
  return differential_inputs(round, sizes[round % 5], generic_limits);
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

// At the largest block every start and rank takes all 16 bits, and the suffix sort recurses
// deepest: the index answers there as the chains do (themselves checked against the
// exhaustive search above) at every position.
TEST(generic, differential_index_matches_chains_on_a_full_block) {
  const named_input inputs[] = {
      {"text_and_tiles",
       cat({testing::text(max_block_size / 2, 41), testing::tiles(max_block_size / 2, 42)})},
      {"code_then_period_61",
       cat({testing::code(max_block_size - 3000, 43), cut_pattern(61, 3000, 44)})},
  };
  for (const named_input& input : inputs) {
    SCOPED_TRACE(input.name);
    ASSERT_EQ(input.data.size(), max_block_size);
    const byte_view in{input.data.data(), input.data.size()};
    std::vector<generic_match> expected(input.data.size());
    {
      generic_match_finder chains(generic_tables_of(shared_scratch()), in,
                                  generic_search_mode::chains_only);
      for (std::size_t q = 0; q < input.data.size(); ++q) {
        expected[q] = chains.longest(q);
      }
    }
    generic_match_finder index(generic_tables_of(shared_scratch()), in,
                               generic_search_mode::index_only);
    for (std::size_t q = 0; q < input.data.size(); ++q) {
      const generic_match found = index.longest(q);
      ASSERT_EQ(found.length, expected[q].length) << "at " << q;
      ASSERT_EQ(found.start, expected[q].start) << "at " << q;
    }
  }
}

// The count of chain entries that decides between the chains and the index: exact up to its
// limit, and above the limit whenever the whole count is.
TEST(generic, chain_count_is_exact_up_to_its_limit) {
  const bytes input = cat({testing::text(9000, 61), testing::tiles(9000, 62)});
  const byte_view in{input.data(), input.size()};
  generic_match_tables& tables = generic_tables_of(shared_scratch());
  for (const std::size_t from : {std::size_t{0}, std::size_t{7000}}) {
    const std::size_t whole = build_generic_chains(tables, in, from);
    ASSERT_GT(whole, 2048u);
    for (const std::size_t limit :
         {std::size_t{0}, std::size_t{1000}, whole / 2, whole - 1, whole, whole + 1}) {
      SCOPED_TRACE("from " + std::to_string(from) + " limit " + std::to_string(limit));
      const std::size_t counted = build_generic_chains(tables, in, from, limit);
      if (whole <= limit) {
        EXPECT_EQ(counted, whole);
      } else {
        EXPECT_GT(counted, limit);
      }
    }
  }
}

// With the input held unchanged, the shortest and the exact packer share the suffix index that
// either builds, in either order; their blocks stay what each packs alone. A new hold forgets
// the index of the bytes held before, even at the same address.
TEST(generic, packers_sharing_a_held_input_pack_as_they_do_alone) {
  const format_descriptor& generic = format_named("generic");
  struct case_ {
    const char* name;
    bytes data;
    bool shared;  // whether the shortest packer indexes the whole input, which the exact one takes
  };
  const case_ cases[] = {
      {"tiles", testing::tiles(20000, 51), true},
      {"text_and_tiles", cat({testing::text(30000, 52), testing::tiles(30000, 53)}), true},
      // A long run at the end: the shortest packer indexes only the bytes before it.
      {"tiles_then_zeros", cat({testing::tiles(20000, 54), testing::run(5000, 0)}), false},
      {"noise", testing::noise(20000, 55), false},
  };
  search_scratch& scratch = shared_scratch();
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    const packed exact = pack_with(generic.encode, c.data, 0x00, max_block_size);
    const packed shortest = pack_with(generic.shortest, c.data, 0x00, max_block_size);
    ASSERT_EQ(exact.status, codec_status::ok);
    ASSERT_EQ(shortest.status, codec_status::ok);
    const byte_view in{c.data.data(), c.data.size()};
    hold_search_input(scratch, in);
    EXPECT_EQ(pack_with(generic.shortest, c.data, 0x00, max_block_size).block, shortest.block);
    EXPECT_EQ(generic_index_ready(scratch, in), c.shared);
    EXPECT_EQ(pack_with(generic.encode, c.data, 0x00, max_block_size).block, exact.block);
    release_search_input(scratch);
    EXPECT_FALSE(generic_index_ready(scratch, in));
    hold_search_input(scratch, in);
    EXPECT_EQ(pack_with(generic.encode, c.data, 0x00, max_block_size).block, exact.block);
    EXPECT_EQ(pack_with(generic.shortest, c.data, 0x00, max_block_size).block, shortest.block);
    release_search_input(scratch);
  }
  // Other bytes in the same place, held anew.
  bytes data = testing::tiles(20000, 56);
  const byte_view in{data.data(), data.size()};
  hold_search_input(scratch, in);
  pack_with(generic.shortest, data, 0x00, max_block_size);
  ASSERT_TRUE(generic_index_ready(scratch, in));
  const bytes other = testing::text(data.size(), 57);
  std::copy(other.begin(), other.end(), data.begin());
  hold_search_input(scratch, in);
  EXPECT_FALSE(generic_index_ready(scratch, in));
  EXPECT_EQ(pack_with(generic.encode, data, 0x00, max_block_size).block,
            pack_reference("generic", other).block);
  release_search_input(scratch);
}

}  // namespace
}  // namespace romcodec

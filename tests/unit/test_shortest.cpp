// The shortest packers: each block decodes back to its input with the format's own decoder,
// uses only the ops its format's exact packer writes, is never longer than the exact block,
// is as short as the plain program finds, and no op sequence at all is shorter on inputs
// small enough to search them all.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "exhaustive_blocks.h"
#include "shortest.h"

namespace romcodec {
namespace {

using namespace testing;

// The plain programs, over the tables inside the shared scratch.
using plain_function = encode_result (*)(byte_view in, byte_span dst, byte_span history);

template <encode_result (*plain)(byte_view, byte_span, shortest_tables&)>
encode_result over_tables(byte_view in, byte_span dst, byte_span) {
  return plain(in, dst, shortest_tables_of(shared_scratch()));
}

encode_result last_bible_plain(byte_view in, byte_span dst, byte_span history) {
  return encode_last_bible_shortest_reference(in, dst, history,
                                              shortest_tables_of(shared_scratch()));
}

struct shortest_packer {
  const char* format;  // the format table's name: its decoder, exact and shortest packers
  plain_function plain;
  // Whether a block uses only the ops that the format's exact packer writes.
  void (*check_ops)(const bytes& block);
  // Whether some op sequence of the format's vocabulary codes `in` in fewer than `bound` bytes.
  bool (*shorter_exists)(const bytes& in, std::size_t bound);
};

// Runs of 3 to max_run, literals of 1 to 126, and FF only at the end.
template <std::size_t max_run>
void check_run_stream_ops(const bytes& block) {
  std::size_t r = 0;
  while (r < block.size() && block[r] != 0xFF) {
    const byte b = block[r];
    if (b >= 0x80) {
      ASSERT_GE(b, 0x81) << "op at " << r;
      r += 1 + (b - 0x80);
    } else {
      ASSERT_GE(b, 3) << "run op at " << r;
      ASSERT_LE(b, max_run) << "run op at " << r;
      r += 2;
    }
  }
  ASSERT_EQ(r + 1, block.size()) << "FF must end the block, and only there";
}

template <std::size_t max_run>
bool run_stream_shorter_exists(const bytes& in, std::size_t bound) {
  return run_stream_search(in, max_run).shorter_exists(bound);
}

// A header that counts the bytes after it, literals 01-7F, copies 82-FF from 1 to 255 back,
// and 00 only at the end.
void check_gb_ops(const bytes& block) {
  ASSERT_GE(block.size(), 3u);
  EXPECT_EQ(static_cast<std::size_t>(block[0]) << 8 | block[1], block.size() - 2);
  std::size_t r = 2;
  while (r + 1 < block.size()) {
    const byte b = block[r];
    ASSERT_NE(b, 0x00) << "empty literal at " << r;
    if (b < 0x80) {
      r += 1 + b;
    } else {
      ASSERT_GE(b, 0x82) << "copy op at " << r;
      ASSERT_LT(r + 1, block.size());
      ASSERT_NE(block[r + 1], 0x00) << "copy distance at " << r;
      r += 2;
    }
  }
  ASSERT_EQ(r + 1, block.size()) << "00 must end the block";
  EXPECT_EQ(block.back(), 0x00);
}

bool gb_shorter_exists(const bytes& in, std::size_t bound) {
  return gb_search(in).shorter_exists(bound);
}

// Literals 01-7F, byte runs 80-83, 2- and 4-byte patterns 84-8B and copies FC-FF, each with a
// count of 1 or more and copies from below the position they fill, then 00 only at the end.
void check_generic_ops(const bytes& block) {
  std::size_t r = 0;
  std::size_t produced = 0;
  while (r < block.size() && block[r] != 0x00) {
    const byte op = block[r];
    if (op < 0x80) {
      r += 1 + op;
      produced += op;
      continue;
    }
    ASSERT_LT(r + 1, block.size());
    const std::size_t count = static_cast<std::size_t>(op & 3) << 8 | block[r + 1];
    ASSERT_GE(count, 1u) << "count 0 at " << r;
    const unsigned kind = (op >> 2) & 0x1F;
    if (kind == 31) {
      ASSERT_LT(r + 3, block.size());
      EXPECT_LT(block[r + 2] | std::size_t{block[r + 3]} << 8, produced) << "copy at " << r;
      r += 4;
      produced += count;
    } else {
      ASSERT_LE(kind, 2u) << "pattern of more than 2 words at " << r;
      r += kind == 0 ? 3 : 2 + 2 * kind;
      produced += kind == 0 ? count : 2 * kind * count;
    }
  }
  ASSERT_EQ(r + 1, block.size()) << "00 must end the block, and only there";
}

bool generic_shorter_exists(const bytes& in, std::size_t bound) {
  return generic_search(in).shorter_exists(bound);
}

// A header that counts the op stream, then back-references (any distance, 2 to 17 bytes),
// literal runs, short repeats of 2 to 9 copies and long ones of 10 or more.
void check_last_bible_ops(const bytes& block) {
  ASSERT_GE(block.size(), 2u);
  EXPECT_EQ(block[0] | std::size_t{block[1]} << 8, block.size() - 2);
  std::size_t r = 2;
  while (r < block.size()) {
    const byte op = block[r];
    const std::size_t size = ((op >> 3) & 3) + 1;
    if (op < 0x80) {
      r += 2;
    } else if (op < 0xC0) {
      r += 1 + (op & 0x3F) + 1;
    } else if (op < 0xE0) {
      r += 1 + size;
    } else {
      ASSERT_LT(r + 1, block.size());
      EXPECT_GE((static_cast<std::size_t>(op & 7) << 8 | block[r + 1]) + 2, 10u)
          << "long repeat of fewer than 10 copies at " << r;
      r += 2 + size;
    }
  }
  EXPECT_EQ(r, block.size());
}

bool last_bible_shorter_exists(const bytes& in, std::size_t bound) {
  return last_bible_search(in).shorter_exists(bound);
}

const shortest_packer packers[] = {
    {"last_bible", last_bible_plain, check_last_bible_ops, last_bible_shorter_exists},
    {"generic", over_tables<encode_generic_shortest_reference>, check_generic_ops,
     generic_shorter_exists},
    {"gb", over_tables<encode_gb_shortest_reference>, check_gb_ops, gb_shorter_exists},
    {"rampart", over_tables<encode_rampart_shortest_reference>, check_run_stream_ops<127>,
     run_stream_shorter_exists<127>},
    {"gyruss", over_tables<encode_gyruss_shortest_reference>, check_run_stream_ops<126>,
     run_stream_shorter_exists<126>},
};

struct shortest_block {
  codec_status status;
  bytes block;
};

shortest_block pack_shortest(plain_function encode, const bytes& in) {
  bytes dst(max_block_size);
  bytes history(history_buffer_size);
  const encode_result r = encode(byte_view{in.data(), in.size()}, byte_span{dst.data(), dst.size()},
                                 byte_span{history.data(), history.size()});
  dst.resize(r.status == codec_status::ok ? r.packed_size : 0);
  return shortest_block{r.status, dst};
}

// The format's shortest packer, through the format table.
shortest_block pack_shortest(const char* format, const bytes& in) {
  const packed p = pack_with(format_named(format).shortest, in, 0x00, max_block_size);
  return shortest_block{p.status, p.block};
}

// Packs `in` both ways and checks every property but the exhaustive one.
void expect_shortest(const shortest_packer& packer, const std::string& name, const bytes& in) {
  SCOPED_TRACE(std::string(packer.format) + " " + name + " of " + std::to_string(in.size()) +
               " bytes");
  const shortest_block fast = pack_shortest(packer.format, in);
  const shortest_block plain = pack_shortest(packer.plain, in);
  ASSERT_EQ(fast.status, codec_status::ok);
  ASSERT_EQ(plain.status, codec_status::ok);
  EXPECT_EQ(fast.block.size(), plain.block.size());
  packer.check_ops(fast.block);
  packer.check_ops(plain.block);
  const packed exact = pack(packer.format, in);
  if (exact.status == codec_status::ok) {
    EXPECT_LE(fast.block.size(), exact.block.size());
  }
  for (const bytes* block : {&fast.block, &plain.block}) {
    const unpacked back = unpack(packer.format, *block);
    ASSERT_EQ(back.status, codec_status::ok);
    EXPECT_EQ(back.consumed, block->size());
    EXPECT_EQ(back.out, in);
    EXPECT_TRUE(back.packer_forms);
    EXPECT_TRUE(back.header_agrees);
  }
}

TEST(shortest_packers, agree_with_the_plain_program_and_decode_back) {
  const int rounds = differential_rounds(1);
  for (const shortest_packer& packer : packers) {
    for (int round = 0; round < rounds; ++round) {
      random_bytes rng(300 + round);
      const std::uint64_t seed = rng.next();
      // The first round packs 3000 bytes; later ones vary the length.
      const std::size_t n = round == 0 ? 3000 : 1 + rng.below(3000);
      expect_shortest(packer, "text", text(n, seed));
      expect_shortest(packer, "code", code(n, seed));
      expect_shortest(packer, "tiles", tiles(n, seed));
      expect_shortest(packer, "runs_and_noise", runs_and_noise(n, seed));
      expect_shortest(packer, "periodic", periodic(n, 1 + rng.below(70), seed));
      // A period whose pattern holds runs and repeats of its own.
      bytes tiled = repeat(tiles(1 + rng.below(300), seed), n / 2);
      tiled.resize(n);
      expect_shortest(packer, "periodic tiles", tiled);
      expect_shortest(packer, "noise", noise(n, seed));
      // Two byte values: matches at many distances, none of them long.
      expect_shortest(packer, "two symbols", two_symbols(n, seed));
    }
    expect_shortest(packer, "empty", {});
    expect_shortest(packer, "one byte", {0x41});
  }
}

// Runs around the caps, literals around 126, and the two mixed.
TEST(shortest_packers, agree_at_the_op_limits) {
  std::vector<std::pair<std::string, bytes>> cases;
  for (std::size_t length : {2, 3, 4, 125, 126, 127, 128, 129, 130, 253, 254, 255, 256, 381}) {
    cases.push_back({"run of " + std::to_string(length), rep(length, 0x11)});
    cases.push_back({"noise then run of " + std::to_string(length),
                     cat({noise(124, length), rep(length, 0x22), noise(3, 1)})});
    cases.push_back({"noise of " + std::to_string(length), noise(length, 7)});
  }
  // Long runs and repeats, which the packers settle in closed form, ending in each way. The
  // longest ones end with the input, where the plain search is quick.
  for (std::size_t length : {1000, 4001}) {
    cases.push_back({"noise, run of " + std::to_string(length) + ", noise",
                     cat({noise(50, length), rep(length, 0x33), noise(200, 2)})});
    cases.push_back({"period 7 for " + std::to_string(length),
                     cat({text(100, 1), cut_pattern(7, length, 3), text(300, 2)})});
    cases.push_back({"periods 2 and 4 for " + std::to_string(length),
                     cat({cut_pattern(2, length, 5), noise(9, 1), cut_pattern(4, length, 6)})});
  }
  for (std::size_t length : {1000, 4001, 20000}) {
    cases.push_back({"run of " + std::to_string(length) + " at the end",
                     cat({noise(3, length), rep(length, 0x00)})});
    cases.push_back({"period 2 for " + std::to_string(length) + " at the end",
                     cat({noise(5, length), cut_pattern(2, length, 8)})});
    cases.push_back({"period 200 for " + std::to_string(length),
                     cat({cut_pattern(200, length, 4), rep(130, 0x44)})});
  }
  // Repeats whose pattern holds a run, and a run and a period of 2 longer than the longest
  // repeat of one byte, where repeats of one pattern size cover the bytes of another's.
  const bytes pattern_with_run = cat({noise(40, 9), rep(12, 0x00), noise(9, 10)});
  cases.push_back({"period 61 with a run in its pattern",
                   cat({text(200, 3), repeat(pattern_with_run, 300), text(100, 4)})});
  cases.push_back({"run of 2100, then period 2 for 4200",
                   cat({rep(2100, 0x55), cut_pattern(2, 4200, 11), noise(20, 12)})});
  cases.push_back(
      {"period 5 for 5000", cat({noise(30, 13), cut_pattern(5, 5000, 14), text(50, 15)})});
  for (const shortest_packer& packer : packers) {
    for (const auto& [name, in] : cases)
      expect_shortest(packer, name, in);
  }
}

// `n` bytes drawn from `weights.size()` values, value v about weights[v] times in the sum.
bytes weighted_symbols(std::size_t n, const std::vector<std::uint32_t>& weights,
                       std::uint64_t seed) {
  std::uint32_t total = 0;
  for (const std::uint32_t w : weights)
    total += w;
  random_bytes rng(seed);
  bytes out(n);
  for (auto& b : out) {
    std::uint32_t pick = rng.below(total);
    std::size_t v = 0;
    while (pick >= weights[v])
      pick -= weights[v++];
    b = static_cast<byte>(0x30 + v);
  }
  return out;
}

// The last_bible search walks its chains one way where two bytes of the input agree at least
// 3 times in 8 and another way elsewhere; both must find the same matches. Inputs of few
// values on either side of that line, the line itself (values of 1/2, 1/4 and 1/4 agree 3
// times in 8), and inputs whose halves lie on different sides.
TEST(last_bible_shortest, agrees_with_the_plain_program_on_either_side_of_the_walk_choice) {
  const shortest_packer& last_bible = packers[0];
  const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> mixes = {
      {"two values", {1, 1}},
      {"two values, one nine times as often", {9, 1}},
      {"three values at 1/2, 1/4, 1/4", {2, 1, 1}},
      {"three values alike", {1, 1, 1}},
      {"four values alike", {1, 1, 1, 1}},
  };
  for (std::size_t n : {2500, 5000}) {
    for (const auto& [name, weights] : mixes)
      expect_shortest(last_bible, name, weighted_symbols(n, weights, n + weights.size()));
  }
  expect_shortest(last_bible, "two values, then text",
                  cat({weighted_symbols(2500, {1, 1}, 31), text(1500, 32)}));
  expect_shortest(last_bible, "text, then two values",
                  cat({text(1500, 33), weighted_symbols(2500, {1, 1}, 34)}));
}

// Stretches of a period of 1 to 4 bytes long enough for the last_bible program to settle in
// closed form, and just too short: from the input's start, where the zeros before it serve
// back-references, in the middle, and to the end; one right after another, and one whose
// period runs on into the bytes before it.
TEST(last_bible_shortest, agrees_with_the_plain_program_on_long_stretches_of_a_short_period) {
  std::vector<std::pair<std::string, bytes>> cases;
  for (std::size_t length : {4095, 4160, 9000}) {
    const std::string of = " for " + std::to_string(length);
    cases.push_back({"zeros" + of + " from the start", cat({rep(length, 0x00), text(300, 16)})});
    cases.push_back({"run" + of, cat({text(200, 17), rep(length, 0x77), noise(5, 18)})});
    for (std::size_t period = 2; period <= 4; ++period) {
      cases.push_back(
          {"period " + std::to_string(period) + of,
           cat({noise(70, period), cut_pattern(period, length, 19 + period), text(100, 20)})});
    }
  }
  cases.push_back({"a run, then period 2 that starts in it, to the end",
                   cat({noise(9, 21), rep(4200, 0x00), repeat({0x01, 0x00}, 2100)})});
  cases.push_back({"a run, then period 2 right after it",
                   cat({rep(4200, 0x00), repeat({0x01, 0x02}, 2100), noise(3, 24)})});
  cases.push_back({"period 3 whose pattern starts before it",
                   cat({text(50, 22), repeat({0x61, 0x62, 0x63}, 1400), text(40, 23)})});
  for (const auto& [name, in] : cases)
    expect_shortest(packers[0], name, in);
}

// Inputs of up to 20 bytes over one to three byte values, where runs and repeats are dense, and
// over all values.
std::vector<bytes> small_inputs() {
  std::vector<bytes> inputs;
  random_bytes rng(77);
  for (std::size_t n = 0; n <= 20; ++n) {
    for (std::uint32_t symbols : {1u, 2u, 3u, 256u}) {
      for (int k = 0; k < 6; ++k) {
        bytes in(n);
        for (auto& b : in)
          b = static_cast<byte>(0x41 + rng.below(symbols));
        inputs.push_back(in);
      }
    }
  }
  return inputs;
}

TEST(shortest_packers, no_op_sequence_is_shorter_on_small_inputs) {
  const std::vector<bytes> inputs = small_inputs();
  for (const shortest_packer& packer : packers) {
    for (const bytes& in : inputs) {
      const shortest_block fast = pack_shortest(packer.format, in);
      ASSERT_EQ(fast.status, codec_status::ok);
      EXPECT_FALSE(packer.shorter_exists(in, fast.block.size()))
          << packer.format << ": a block shorter than " << fast.block.size() << " bytes codes "
          << in.size() << " bytes";
      // The search finds the block itself, so it does look.
      EXPECT_TRUE(packer.shorter_exists(in, fast.block.size() + 1)) << packer.format;
    }
  }
}

// Inside a long stretch of one period of 1 to 4 bytes any op can stand anywhere, so the fewest
// bytes that produce L bytes of it depend on L alone: the packer's closed form for them agrees
// with a plain program over every op of the format at every length of a block. The cover the
// packer writes from a stretch's head begins with repeats that pass the head (20 bytes) before
// any back-reference.
TEST(last_bible_shortest, a_stretch_of_a_short_period_costs_what_a_plain_program_finds) {
  struct op {
    std::uint32_t length;
    std::uint32_t cost;
  };
  for (std::uint32_t period = 1; period <= 4; ++period) {
    std::vector<op> ops;
    for (std::uint32_t length = 1; length <= 64; ++length)
      ops.push_back({length, 1 + length});
    for (std::uint32_t length = 2; length <= 17; ++length)
      ops.push_back({length, 2});
    for (std::uint32_t size = period; size <= 4; size += period) {
      for (std::uint32_t copies = 2; copies <= 2049; ++copies)
        ops.push_back({size * copies, (copies <= 9 ? 1 : 2) + size});
    }
    std::vector<std::uint32_t> fewest(max_block_size + 1, UINT32_MAX);
    fewest[0] = 0;
    std::size_t mismatches = 0;
    std::size_t heads_unpassed = 0;
    for (std::uint32_t length = 1; length <= max_block_size; ++length) {
      for (const op& o : ops) {
        if (o.length <= length)
          fewest[length] = std::min(fewest[length], o.cost + fewest[length - o.length]);
      }
      const stretch_cover_size cover = last_bible_stretch_cover(period, length);
      mismatches += cover.cost != fewest[length] ? 1 : 0;
      heads_unpassed += length >= shortest_limits::min_uniform / 2 && cover.repeated < 20 ? 1 : 0;
    }
    EXPECT_EQ(mismatches, 0u) << "period " << period;
    EXPECT_EQ(heads_unpassed, 0u) << "period " << period;
  }
}

// The ring that the decoder holds after each op is the bytes produced so far (the newest in
// each slot, zero where none), whatever ops produced them: so an op's validity at a position
// depends on the input alone, which the program assumes.
TEST(last_bible_shortest, the_ring_after_each_op_is_a_function_of_the_output) {
  const bytes inputs[] = {cat({text(3000, 1), tiles(3000, 2), text(1500, 1)}),
                          cat({rep(2100, 0x00), noise(40, 3), rep(30, 0x00), code(2500, 4)})};
  bytes history(history_buffer_size);
  for (const bytes& in : inputs) {
    for (bool plain : {false, true}) {
      const shortest_block packed =
          plain ? pack_shortest(last_bible_plain, in) : pack_shortest("last_bible", in);
      ASSERT_EQ(packed.status, codec_status::ok);
      std::size_t ops = 0;
      for (std::size_t r = 2; r < packed.block.size(); ++ops) {
        const byte op = packed.block[r];
        const std::size_t size = ((op >> 3) & 3) + 1;
        r += op < 0x80 ? 2 : op < 0xC0 ? 2 + (op & 0x3F) : op < 0xE0 ? 1 + size : 2 + size;
        // Every op in the first 100, then every 37th.
        if (ops > 100 && ops % 37 != 0) continue;
        bytes prefix(packed.block.begin(), packed.block.begin() + r);
        prefix[0] = static_cast<byte>((r - 2) & 0xFF);
        prefix[1] = static_cast<byte>((r - 2) >> 8);
        bytes out(max_block_size);
        const decode_result d = decode_last_bible(byte_view{prefix.data(), prefix.size()},
                                                  byte_span{out.data(), out.size()},
                                                  byte_span{history.data(), history.size()});
        ASSERT_EQ(d.status, codec_status::ok);
        bytes expected(history_ring_size, 0);
        for (std::size_t x = 0; x < d.produced; ++x)
          expected[x % history_ring_size] = out[x];
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), history.begin()))
            << "after op " << ops << ", " << d.produced << " bytes out";
      }
    }
  }
}

// For oni2, doublemoon, sprite, super_ghouls and nametable the format table's shortest packer is
// the exact one: on small inputs over few byte values, every other choice their blocks leave open
// gives no shorter block.
TEST(shortest_packers, the_exact_packer_is_shortest_where_it_stands_for_the_shortest) {
  struct claim {
    const char* format;
    std::size_t unit;
    std::size_t (*fewest)(const bytes& in);
  };
  const claim claims[] = {{"sprite", 8, fewest_group_bytes},
                          {"super_ghouls", 8, fewest_group_bytes},
                          {"nametable", 32, fewest_nametable_bytes},
                          {"doublemoon", 8, fewest_doublemoon_bytes},
                          {"oni2", 2, fewest_oni2_bytes}};
  random_bytes rng(91);
  for (const claim& c : claims) {
    const format_descriptor& format = format_named(c.format);
    EXPECT_EQ(format.shortest, format.encode) << c.format;
    for (int k = 0; k < 200; ++k) {
      // oni2 tries every choice of its codes, four to a byte pair: at most 8 pairs.
      const std::size_t units = 1 + rng.below(c.unit == 2 ? 4 : 3);
      const std::uint32_t symbols = 1 + rng.below(4);
      bytes in(units * c.unit);
      for (byte& b : in)
        b = static_cast<byte>(rng.below(symbols) * 0x55);
      const packed exact = pack(c.format, in);
      ASSERT_EQ(exact.status, codec_status::ok) << c.format;
      EXPECT_EQ(exact.block.size(), c.fewest(in)) << c.format << " on " << in.size() << " bytes";
    }
  }
}

TEST(shortest_packers, refuse_input_longer_than_a_block) {
  const bytes in(max_block_size + 1, 0x00);
  for (const shortest_packer& packer : packers) {
    EXPECT_EQ(pack_shortest(packer.format, in).status, codec_status::packed_too_large);
    EXPECT_EQ(pack_shortest(packer.plain, in).status, codec_status::packed_too_large);
  }
}

}  // namespace
}  // namespace romcodec

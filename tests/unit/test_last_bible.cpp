#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "last_bible_match.h"

namespace romcodec {
namespace {

using testing::bytes;

bytes text_bytes(const char* text) {
  return bytes(text, text + std::strlen(text));
}

// The buffers a command hands the codec, sized as the driver sizes them.
struct last_bible_codec {
  std::vector<byte> dst = std::vector<byte>(max_block_size);
  std::vector<byte> history = std::vector<byte>(history_buffer_size);

  encode_result encode(const bytes& in, bool fast) {
    const byte_view view{in.data(), in.size()};
    const byte_span out{dst.data(), dst.size()};
    const byte_span ring{history.data(), history.size()};
    return fast ? encode_last_bible(view, out, ring, testing::shared_scratch())
                : encode_last_bible_reference(view, out, ring);
  }

  bytes packed(const encode_result& result) const {
    return bytes(dst.begin(), dst.begin() + static_cast<long>(result.packed_size));
  }

  decode_result decode(const bytes& block, bytes& out) {
    out.assign(max_block_size, 0);
    const decode_result result =
        decode_last_bible(byte_view{block.data(), block.size()}, byte_span{out.data(), out.size()},
                          byte_span{history.data(), history.size()});
    out.resize(result.produced);
    return result;
  }
};

// The fast search packs data as the reference does: same status, bytes and ring.
void packs_as_the_reference(last_bible_codec& fast, last_bible_codec& reference,
                            const bytes& data) {
  const encode_result a = fast.encode(data, true);
  const encode_result b = reference.encode(data, false);
  ASSERT_EQ(a.status, b.status);
  ASSERT_EQ(fast.packed(a), reference.packed(b));
  ASSERT_EQ(fast.history, reference.history);
}

// The ring a whole output leaves: each slot holds the newest byte at a position in it.
bytes ring_after(const bytes& output) {
  bytes ring(history_ring_size, 0);
  for (std::size_t x = 0; x < output.size(); ++x)
    ring[x % history_ring_size] = output[x];
  return ring;
}

struct packing_case {
  const char* name;
  bytes input;
  bytes packed;
};

bytes distinct(std::size_t n) {
  bytes out(n);
  for (std::size_t k = 0; k < n; ++k)
    out[k] = static_cast<byte>(k);
  return out;
}

std::vector<packing_case> packing_cases() {
  bytes nine_then_two(9, 0x01);
  nine_then_two.push_back(0x02);
  bytes literals_64 = testing::cat({{0xBF}, distinct(64)});
  bytes literals_65 = testing::cat({{0xBF}, distinct(64), {0x80, 64}});
  return {
      {"pattern of three",
       text_bytes("ABCABCABCABCX"),
       {0x06, 0x00, 0xD2, 0x41, 0x42, 0x43, 0x80, 0x58}},
      {"hello world",
       text_bytes("Hello,Hello,HelloWorld!HelloWorld!"),
       {0x14, 0x00, 0x85, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x2C, 0x00, 0x64,
        0x00, 0xC3, 0x85, 0x57, 0x6F, 0x72, 0x6C, 0x64, 0x21, 0x00, 0xB9}},
      {"300 zeros", bytes(300, 0), {0x03, 0x00, 0xE1, 0x2A, 0x00}},
      {"empty", {}, {0x00, 0x00}},
      {"AAB", text_bytes("AAB"), {0x04, 0x00, 0xC0, 0x41, 0x80, 0x42}},
      {"pair after a literal stays literal",
       text_bytes("QAAB"),
       {0x05, 0x00, 0x83, 0x51, 0x41, 0x41, 0x42}},
      {"three after a literal repeat",
       text_bytes("QAAAB"),
       {0x06, 0x00, 0x80, 0x51, 0xC1, 0x41, 0x80, 0x42}},
      {"nine copies in the short form", nine_then_two, {0x04, 0x00, 0xC7, 0x01, 0x80, 0x02}},
      {"ten copies in the long form", bytes(10, 0), {0x03, 0x00, 0xE0, 0x08, 0x00}},
      {"at most 2049 copies", bytes(2050, 0x07), {0x05, 0x00, 0xE7, 0xFF, 0x07, 0x80, 0x07}},
      {"pairs beat the capped run",
       bytes(3001, 0),
       {0x06, 0x00, 0xED, 0xDA, 0x00, 0x00, 0x80, 0x00}},
      {"a copy must lie inside the input",
       {0x05, 0x00, 0x05},
       {0x04, 0x00, 0x82, 0x05, 0x00, 0x05}},
      {"64 literals", distinct(64), testing::cat({{0x41, 0x00}, literals_64})},
      {"65 literals", distinct(65), testing::cat({{0x43, 0x00}, literals_65})},
      {"the farther source is visited first",
       text_bytes("abcdefghabcdefghabcdefgh"),
       {0x0D, 0x00, 0x87, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x00, 0x86, 0x01, 0x06}},
      // At position 2 the slots of positions -2 and -1 are still zero and are followed by
      // A and B: the zeros of the ring win over a literal run.
      {"back-reference into slots not yet produced",
       {0x41, 0x42, 0x00, 0x00, 0x41, 0x42},
       {0x05, 0x00, 0x81, 0x41, 0x42, 0x00, 0x42}},
  };
}

TEST(last_bible, packs_the_examples_byte_for_byte_and_unpacks_them) {
  last_bible_codec codec;
  for (const packing_case& c : packing_cases()) {
    SCOPED_TRACE(c.name);
    for (const bool fast : {false, true}) {
      SCOPED_TRACE(fast ? "fast" : "reference");
      const encode_result packed = codec.encode(c.input, fast);
      ASSERT_EQ(packed.status, codec_status::ok);
      EXPECT_EQ(codec.packed(packed), c.packed);
      EXPECT_EQ(codec.history, testing::cat({ring_after(c.input),
                                             bytes(history_buffer_size - history_ring_size, 0)}));
    }
    bytes out;
    const decode_result unpacked = codec.decode(c.packed, out);
    ASSERT_EQ(unpacked.status, codec_status::ok);
    EXPECT_EQ(out, c.input);
    EXPECT_EQ(unpacked.consumed, c.packed.size());
  }
}

TEST(last_bible, back_reference_reads_the_ring_as_it_stood_before_it) {
  last_bible_codec codec;
  bytes out;
  const decode_result result = codec.decode({0x04, 0x00, 0x80, 0x41, 0x00, 0x13}, out);
  ASSERT_EQ(result.status, codec_status::ok);
  EXPECT_EQ(out, (bytes{0x41, 0x41, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(result.consumed, 6u);
}

TEST(last_bible, decoder_clears_the_history_first_and_leaves_the_ring_of_its_output) {
  last_bible_codec codec;
  std::fill(codec.history.begin(), codec.history.end(), byte{0xEE});
  bytes out;
  // A literal, then a back-reference of distance 0: 17 bytes from 2048 positions back.
  const decode_result result = codec.decode({0x03, 0x00, 0x80, 0x41, 0x00, 0x0F}, out);
  ASSERT_EQ(result.status, codec_status::ok);
  EXPECT_EQ(out, testing::cat({{0x41}, bytes(17, 0)}));
  EXPECT_EQ(codec.history,
            testing::cat({ring_after(out), bytes(history_buffer_size - history_ring_size, 0)}));
}

TEST(last_bible, empty_block_unpacks_to_nothing) {
  last_bible_codec codec;
  bytes out;
  const decode_result result = codec.decode({0x00, 0x00}, out);
  ASSERT_EQ(result.status, codec_status::ok);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(result.consumed, 2u);
}

TEST(last_bible, op_started_inside_the_stream_runs_to_its_end) {
  last_bible_codec codec;
  bytes out;
  // The header counts one byte, but the literal run it starts carries three.
  const decode_result result = codec.decode({0x01, 0x00, 0x82, 0x41, 0x42, 0x43}, out);
  ASSERT_EQ(result.status, codec_status::ok);
  EXPECT_EQ(out, text_bytes("ABC"));
  EXPECT_EQ(result.consumed, 6u);
}

TEST(last_bible, malformed_blocks_are_refused) {
  struct bad_block {
    const char* name;
    bytes block;
    codec_status status;
  };
  // 33 long repeats of 2049 copies: 67,617 bytes.
  bytes too_long = {0x63, 0x00};
  for (int k = 0; k < 33; ++k)
    too_long.insert(too_long.end(), {0xE7, 0xFF, 0x00});
  // A read window of literal ops under a header that claims more than the window.
  bytes window(read_window_size, 0x80);
  window[0] = 0xFF;
  window[1] = 0xFF;
  const bad_block cases[] = {
      {"no header", {0x05}, codec_status::reads_past_input},
      {"header claims more than the block holds",
       {0x05, 0x00, 0x80, 0x41},
       codec_status::reads_past_input},
      {"literals past the end", {0x01, 0x00, 0x85, 0x41}, codec_status::reads_past_input},
      {"back-reference without its second byte",
       {0x01, 0x00, 0x00},
       codec_status::reads_past_input},
      {"long repeat without its count", {0x01, 0x00, 0xE0}, codec_status::reads_past_input},
      {"repeat without its pattern",
       {0x02, 0x00, 0xF0, 0x05, 0x41, 0x42},
       codec_status::reads_past_input},
      {"header past the read window", window, codec_status::reads_past_input},
      {"output past 65,536 bytes", too_long, codec_status::output_overflow},
  };
  last_bible_codec codec;
  for (const bad_block& c : cases) {
    SCOPED_TRACE(c.name);
    bytes out;
    EXPECT_EQ(codec.decode(c.block, out).status, c.status);
  }
}

// The decoder as the format states it: every byte produced also goes into a ring of 2048
// slots, which a back-reference reads as it stood before the op.
struct ring_decoding {
  codec_status status = codec_status::ok;
  std::size_t consumed = 0;
  bytes out;
  bytes ring = bytes(history_ring_size, 0);
};

ring_decoding decode_through_ring(const bytes& block, std::size_t room) {
  ring_decoding d;
  if (block.size() < 2) {
    d.status = codec_status::reads_past_input;
    return d;
  }
  const std::size_t end = 2 + (block[0] | std::size_t{block[1]} << 8);
  if (end > block.size()) {
    d.status = codec_status::reads_past_input;
    return d;
  }
  std::size_t p = 2;
  auto produce = [&](const bytes& piece) {
    for (const byte b : piece) {
      d.ring[d.out.size() % history_ring_size] = b;
      d.out.push_back(b);
    }
  };
  auto fail = [&](codec_status status) {
    d.status = status;
    d.consumed = p;
    return d;
  };
  while (p < end) {
    const byte op = block[p++];
    bytes piece;
    if (op >= 0xC0) {
      std::size_t copies = (op & 7u) + 2;
      if (op >= 0xE0) {
        if (p >= block.size()) return fail(codec_status::reads_past_input);
        copies = ((std::size_t{op & 7u} << 8) | block[p++]) + 2;
      }
      const std::size_t size = ((op >> 3) & 3u) + 1;
      if (size > block.size() - p) return fail(codec_status::reads_past_input);
      for (std::size_t c = 0; c < copies; ++c)
        piece.insert(piece.end(), block.begin() + static_cast<long>(p),
                     block.begin() + static_cast<long>(p + size));
      if (piece.size() > room - d.out.size()) return fail(codec_status::output_overflow);
      p += size;
    } else if (op >= 0x80) {
      const std::size_t count = (op & 0x3Fu) + 1;
      if (count > block.size() - p) return fail(codec_status::reads_past_input);
      piece.assign(block.begin() + static_cast<long>(p),
                   block.begin() + static_cast<long>(p + count));
      if (piece.size() > room - d.out.size()) return fail(codec_status::output_overflow);
      p += count;
    } else {
      if (p >= block.size()) return fail(codec_status::reads_past_input);
      const byte b = block[p++];
      const std::size_t distance = (std::size_t{op} << 4) | (b >> 4);
      const std::size_t length = (b & 0x0Fu) + 2;
      if (length > room - d.out.size()) return fail(codec_status::output_overflow);
      const std::size_t from = d.out.size() + history_ring_size - distance;
      for (std::size_t t = 0; t < length; ++t)
        piece.push_back(d.ring[(from + t) % history_ring_size]);
    }
    produce(piece);
  }
  d.consumed = p;
  return d;
}

// Blocks of every op, with near and far back-references, short and long repeats, now and
// then a truncated op, a header that ends inside an op or an output with little room.
bytes random_block(testing::random_bytes& rng) {
  bytes ops;
  const std::uint32_t count = 1 + rng.below(400);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t kind = rng.below(8);
    if (kind < 4) {
      // Back-references, most of them near or at the ring's far end.
      const std::uint32_t reach = rng.below(3);
      const std::uint32_t distance = reach == 0   ? rng.below(20)
                                     : reach == 1 ? 2030 + rng.below(18)
                                                  : rng.below(2048);
      ops.push_back(static_cast<byte>(distance >> 4));
      ops.push_back(static_cast<byte>((distance & 15u) << 4 | rng.below(16)));
    } else if (kind < 6) {
      const std::uint32_t n = rng.below(64);
      ops.push_back(static_cast<byte>(0x80 | n));
      for (std::uint32_t t = 0; t <= n; ++t)
        ops.push_back(static_cast<byte>(rng.below(3) == 0 ? rng.next() : rng.below(4)));
    } else {
      const bool long_form = rng.below(2) == 0;
      const std::uint32_t size_bits = rng.below(4);
      ops.push_back(static_cast<byte>((long_form ? 0xE0 : 0xC0) | size_bits << 3 | rng.below(8)));
      if (long_form) ops.push_back(static_cast<byte>(rng.next()));
      for (std::uint32_t t = 0; t <= size_bits; ++t)
        ops.push_back(static_cast<byte>(rng.next()));
    }
  }
  if (rng.below(8) == 0) ops.resize(rng.below(static_cast<std::uint32_t>(ops.size())) + 1);
  std::size_t length = ops.size();
  if (rng.below(8) == 0) length = rng.below(static_cast<std::uint32_t>(ops.size()) + 1);
  bytes block = {static_cast<byte>(length & 0xFF), static_cast<byte>(length >> 8)};
  block.insert(block.end(), ops.begin(), ops.end());
  return block;
}

TEST(last_bible, decoder_produces_what_a_ring_of_the_output_gives) {
  testing::random_bytes rng(17);
  const int rounds = 100 * testing::differential_rounds(3);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const bytes block = random_block(rng);
    const std::size_t room = rng.below(4) == 0 ? rng.below(3000) : max_block_size;
    bytes out(room, 0xAA);
    bytes history(history_buffer_size, 0xEE);
    const decode_result got =
        decode_last_bible(byte_view{block.data(), block.size()}, byte_span{out.data(), room},
                          byte_span{history.data(), history.size()});
    const ring_decoding want = decode_through_ring(block, room);
    ASSERT_EQ(got.status, want.status);
    ASSERT_EQ(got.produced, want.out.size());
    ASSERT_TRUE(std::equal(want.out.begin(), want.out.end(), out.begin()));
    if (want.status == codec_status::ok) {
      EXPECT_EQ(got.consumed, want.consumed);
    }
    ASSERT_EQ(history,
              testing::cat({want.ring, bytes(history_buffer_size - history_ring_size, 0)}));
  }
}

TEST(last_bible, input_that_does_not_pack_is_refused) {
  last_bible_codec codec;
  const bytes noise = testing::noise(max_block_size, 7);
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "reference");
    EXPECT_EQ(codec.encode(noise, fast).status, codec_status::packed_too_large);
  }
}

// Back-references reach 2048 back and run to 17 bytes, literal runs hold 64 and repeats 2049
// copies; slots past 2048 bytes hold bytes of 2048 positions before.
const testing::format_limits last_bible_limits = {{15, 16, 17, 18, 63, 64, 65, 2048, 2049, 2050},
                                                  {2040, 2047, 2048, 2049, 2050}};

TEST(last_bible, differential_fast_search_packs_as_the_reference) {
  last_bible_codec fast;
  last_bible_codec reference;
  const int rounds = testing::differential_rounds(2);
  for (int round = 0; round < rounds; ++round) {
    const std::size_t n = 6000 + static_cast<std::size_t>(round) * 37;
    for (const testing::named_input& input :
         testing::differential_inputs(round, n, last_bible_limits)) {
      SCOPED_TRACE(input.name);
      ASSERT_NO_FATAL_FAILURE(packs_as_the_reference(fast, reference, input.data));
    }
  }
}

// Periodic data, where most steps follow a back-reference at the same distance: periods
// near 17 and near the window's end, periods whose unit holds the same 20 bytes twice (so
// that a position older than the one the last step continues matches as well), and each also
// with bytes changed here and there.
TEST(last_bible, differential_periodic_data_packs_as_the_reference) {
  last_bible_codec fast;
  last_bible_codec reference;
  testing::random_bytes rng(61);
  for (const std::size_t period : {17u, 18u, 31u, 47u, 61u, 64u, 65u, 97u, 1985u, 2013u, 2047u}) {
    const bytes twice = testing::noise(20, period);
    const bytes unit = testing::cat({twice, testing::noise(period, period + 1), twice});
    bytes changed = testing::periodic(9000, period, period);
    for (int k = 0; k < 30; ++k)
      changed[rng.below(static_cast<std::uint32_t>(changed.size()))] ^= 0x10;
    const testing::named_input inputs[] = {
        {"periodic", testing::periodic(9000, period, period)},
        {"changed", changed},
        {"unit_holds_a_repeat", testing::repeat(unit, 9000 / unit.size() + 1)},
    };
    for (const testing::named_input& input : inputs) {
      SCOPED_TRACE(input.name + std::string(" ") + std::to_string(period));
      ASSERT_NO_FATAL_FAILURE(packs_as_the_reference(fast, reference, input.data));
    }
  }
}

// Long stretches of literals, which the fast encoder looks at in blocks: noise past the link
// ring's wrap, and noise broken by what ends a stretch now and then (bytes like the one before
// or 2048 before, a repeated word, a pair seen in the window).
TEST(last_bible, differential_long_literal_stretches_pack_as_the_reference) {
  last_bible_codec fast;
  last_bible_codec reference;
  const bytes noise = testing::noise(20000, 2049);
  bytes broken = noise;
  testing::random_bytes rng(2049);
  for (std::size_t x = 2100; x + 8 < broken.size(); x += 40 + rng.below(300)) {
    const std::uint32_t kind = rng.below(4);
    if (kind == 0) broken[x] = broken[x - 1];
    if (kind == 1) broken[x] = broken[x - 2048];
    if (kind == 2) broken[x + 2] = broken[x];
    if (kind == 3)
      std::copy(broken.begin() + static_cast<long>(x - 700),
                broken.begin() + static_cast<long>(x - 697), broken.begin() + static_cast<long>(x));
  }
  const testing::named_input inputs[] = {{"noise", noise}, {"broken_noise", broken}};
  for (const testing::named_input& input : inputs) {
    SCOPED_TRACE(input.name);
    ASSERT_NO_FATAL_FAILURE(packs_as_the_reference(fast, reference, input.data));
  }
}

// The least length a search is asked for: mostly the least the format allows, now and then any
// up to the longest, and at a run of equal bytes often one more than its copies, as the encoder
// asks beside a repeat of that byte.
unsigned least_length(const bytes& in, std::size_t i, std::size_t P, testing::random_bytes& rng) {
  const unsigned least = P > 0 ? 3 : 2 + rng.below(2);
  unsigned copies = 1;
  while (copies < max_match_length && i + copies < in.size() && in[i + copies] == in[i])
    ++copies;
  const std::uint32_t draw = rng.below(8);
  if (draw == 0) return least + rng.below(max_match_length + 1 - least);
  if (copies < 3 || draw < 4) return least;
  return std::min<unsigned>(copies + 1, max_match_length);
}

// The plain search: every ring slot once from (i - P) mod 2048, the first longest match.
ring_match whole_ring_scan(const bytes& ring, const bytes& in, std::size_t i, std::size_t P) {
  const std::size_t limit = std::min<std::size_t>(max_match_length, in.size() - i);
  ring_match best{0, 0};
  for (std::size_t k = 0; k < history_ring_size; ++k) {
    const std::size_t q = (i - P + k) % history_ring_size;
    unsigned t = 0;
    while (t < limit && ring[(q + t) % history_ring_size] == in[i + t])
      ++t;
    if (t > best.length) best = ring_match{t, q};
  }
  return best;
}

TEST(last_bible, differential_finder_matches_a_whole_ring_scan) {
  // Every position of each input, with pending runs and least lengths of many sizes, including
  // answers that the encoder never uses: matches into zeros, ties a repeat would win.
  auto tables = std::make_unique<last_bible_match_tables>();
  const int rounds = testing::differential_rounds(1);
  for (int round = 0; round < rounds; ++round) {
    const std::uint64_t seed = static_cast<std::uint64_t>(round) + 11;
    const std::vector<bytes> inputs = {
        testing::cat(
            {bytes(40, 0), testing::text(2500, seed), bytes(30, 0), testing::text(400, seed)}),
        // Just past position 2048 a run of 12 zeros, while the window starts inside a run of
        // 6 zeros at the very beginning: the position whose run ends as i's does would lie
        // before position 0.
        testing::cat({bytes(6, 0),
                      {7},
                      testing::noise(2042, seed),
                      bytes(12, 0),
                      {9},
                      testing::noise(50, seed)}),
        testing::short_runs(3000, seed),
        // Runs of three equal bytes, some of them inside a long pending run.
        testing::cat({testing::noise(40, seed),
                      bytes(3, 0x11),
                      testing::noise(2100, seed + 1),
                      bytes(3, 0x11),
                      testing::noise(30, seed + 2),
                      bytes(3, 0x11),
                      {0x11, 0x12}}),
        testing::cat({testing::noise(3, seed), testing::periodic(2300, 12, seed)}),
        testing::tiles(2600, seed),
        testing::cat({testing::code(2100, seed), testing::periodic(300, 5, seed)}),
        // Few symbols: long chains of 3-byte keys, so the searches turn to the 8-byte keys,
        // also at runs of 8 equal bytes and more, and at runs of 3 to 7.
        testing::cat({testing::text(300, seed), testing::two_symbols(2800, seed)}),
        testing::de_bruijn(2, 12),
        // Runs of 16 zeros, each followed by 0x11 and two other bytes: at a run the encoder asks
        // for more than its copies, and the chains are built in blocks, the first of which ends
        // 11 bytes into the run from 4085 to 4100.
        testing::repeat(testing::cat({bytes(16, 0), {0x11}, testing::noise(2, seed)}), 316),
        testing::cat({testing::code(600, seed), testing::short_runs(3000, seed + 1),
                      testing::two_symbols(400, seed)}),
    };
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const bytes& in = inputs[k];
      testing::random_bytes rng(seed + k);
      bytes ring(history_ring_size, 0);
      last_bible_match_start(*tables);
      for (std::size_t i = 0; i < in.size(); ++i) {
        if (i > 0) ring[(i - 1) % history_ring_size] = in[i - 1];
        const std::size_t P = std::min<std::size_t>(i, rng.below(4) == 0 ? rng.below(64) : 0);
        const unsigned min_length = least_length(in, i, P, rng);
        const ring_match want = whole_ring_scan(ring, in, i, P);
        const ring_match got =
            last_bible_find_match(*tables, byte_view{in.data(), in.size()}, i, P, min_length);
        SCOPED_TRACE("round " + std::to_string(round) + " input " + std::to_string(k) +
                     " position " + std::to_string(i) + " pending " + std::to_string(P));
        if (want.length >= min_length) {
          ASSERT_EQ(got.length, want.length);
          ASSERT_EQ(got.slot, want.slot);
        } else {
          ASSERT_EQ(got.length, 0u);
        }
      }
    }
  }
}

TEST(last_bible, differential_finder_matches_with_searches_far_apart) {
  // An encoder that covers long stretches by repeats searches seldom; positions that fall out
  // of every later window are then never chained. Gaps from 1 to past a whole window and a
  // chaining block apart.
  auto tables = std::make_unique<last_bible_match_tables>();
  const int rounds = testing::differential_rounds(8);
  for (int round = 0; round < rounds; ++round) {
    const std::uint64_t seed = static_cast<std::uint64_t>(round) + 21;
    // A period that divides 2048 makes the farthest slot, 2048 back, the one every search picks.
    const bytes in = testing::cat({testing::text(9000, seed), bytes(5000, 0),
                                   testing::code(9000, seed), testing::periodic(14000, 16, seed),
                                   testing::tiles(6000, seed), testing::text(12000, seed + 1)});
    testing::random_bytes rng(seed);
    last_bible_match_start(*tables);
    std::size_t i = rng.below(40);
    while (i < in.size()) {
      bytes ring(history_ring_size, 0);
      for (std::size_t x = i > history_ring_size ? i - history_ring_size : 0; x < i; ++x)
        ring[x % history_ring_size] = in[x];
      const std::size_t P = std::min<std::size_t>(i, rng.below(3) == 0 ? rng.below(64) : 0);
      const unsigned min_length = least_length(in, i, P, rng);
      const ring_match want = whole_ring_scan(ring, in, i, P);
      const ring_match got =
          last_bible_find_match(*tables, byte_view{in.data(), in.size()}, i, P, min_length);
      SCOPED_TRACE("round " + std::to_string(round) + " position " + std::to_string(i));
      if (want.length >= min_length) {
        ASSERT_EQ(got.length, want.length);
        ASSERT_EQ(got.slot, want.slot);
      } else {
        ASSERT_EQ(got.length, 0u);
      }
      const std::uint32_t gaps[] = {1, 2, 17, 300, 2047, 2048, 2049, 4095, 4097, 6000};
      i += gaps[rng.below(10)];
    }
  }
}

}  // namespace
}  // namespace romcodec

// The finder: its scans against the decoders and the encoders, its lists on planted, random and
// padding ROMs, the same list for any thread count, and the words of its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "find.h"
#include "find_bed.h"
#include "find_scan.h"
#include "keywords.h"

namespace romcodec {
namespace {

using namespace testing;
using find_detail::scan_kind;
using find_detail::start_facts;

format_set set_of(std::initializer_list<const char*> names) {
  format_set set = 0;
  for (const char* name : names)
    set |= format_set{1} << (&format_named(name) - format_table);
  return set;
}

format_set every_format() {
  return formats_with_own_end() | formats_with_guessed_length();
}

const bed_sources& sources() {
  static const bed_sources s = load_sources();
  return s;
}

class collected_facts : public find_detail::fact_sink {
 public:
  void take(const start_facts& facts) override { at[facts.offset] = facts; }
  std::map<std::uint32_t, start_facts> at;
};

// Generic blocks that copy from output not produced yet: what they unpack to is what the
// output buffer held before, so a finder that leaves bytes behind there lists them
// differently from one run to the next.
bytes forward_copies(std::size_t count) {
  bytes out;
  for (std::size_t k = 0; k < count; ++k) {
    const bytes block = {0x04, 0x41, 0x42, 0x43, static_cast<byte>(0x44 + k),
                         0xFC, 0x40, 0x00, 0x01, 0x00};
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), 8, 0xFF);
  }
  return out;
}

// A small ROM with a little of everything: planted blocks of every format, their
// neighbourhood of padding, machine code, tiles, text and noise.
const bytes& mixed_rom() {
  static const bytes rom = [] {
    bed_options o;
    o.rom_size = 0x6000;
    o.formats = every_format();
    o.blocks_per_format = 2;
    o.most = 1024;
    o.seed = 7;
    bytes r = build_bed(sources(), o).rom;
    const bytes tail = cat({noise(0x800, 3), forward_copies(4), rep(0x40, 0x00)});
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
  }();
  return rom;
}

// The scan's facts for one format over the whole ROM, in stretches far shorter than the
// finder's, so that the joins between stretches are crossed often.
collected_facts scan_all_starts(scan_kind kind, const bytes& rom, std::size_t min_size) {
  collected_facts facts;
  find_detail::scan_memory memory;
  const byte_view view{rom.data(), rom.size()};
  constexpr std::size_t stretch = 0x1400;
  for (std::size_t first = 0; first < rom.size(); first += stretch) {
    find_detail::scan_starts(kind, view, {first, std::min(rom.size(), first + stretch)}, min_size,
                             find_detail::evidence_weights{}, memory, facts);
  }
  return facts;
}

bool is_terminated(scan_kind kind) {
  return kind == scan_kind::generic || kind == scan_kind::rampart || kind == scan_kind::gyruss ||
         kind == scan_kind::sprite || kind == scan_kind::nametable;
}

// The formats whose scan checks each op as the exact packer chooses it: there a consistent
// block is one the encoder gives back, which the finder relies on without encoding.
bool scan_decides_reencoding(scan_kind kind) {
  return kind == scan_kind::rampart || kind == scan_kind::gyruss || kind == scan_kind::sprite ||
         kind == scan_kind::super_ghouls || kind == scan_kind::nametable ||
         kind == scan_kind::doublemoon;
}

// At every offset of the ROM, the scan tells what the format's decoder finds: a start it
// lists decodes cleanly to the same sizes and flags (with the unpacked_length it guessed,
// where the format takes one); a start that decodes cleanly is listed unless it is a deep
// tail of a block listed from earlier on (for oni2: unless it is not in the packer's forms and
// header; for a format whose lengths are guesses: unless it follows no padding or lies inside
// it);
// a block
// the exact encoder gives back is listed as consistent; and where the scan decides, a
// consistent block is one the encoder gives back.
TEST(find_scan, agrees_with_the_decoder_and_the_encoder_at_every_offset) {
  const bytes& rom = mixed_rom();
  constexpr std::size_t min_size = 32;
  bytes out(max_block_size), history(history_buffer_size), packed(max_block_size);
  for (std::size_t f = 0; f < format_count; ++f) {
    const format_descriptor& format = format_table[f];
    scan_kind kind;
    ASSERT_TRUE(find_detail::scan_kind_of(format.name, kind)) << format.name;
    SCOPED_TRACE(format.name);
    const collected_facts facts = scan_all_starts(kind, rom, min_size);
    const bool takes_length = format.unpacked_length != length_argument::none;
    // Blocks whose lengths are guesses are looked for only where blocks are put.
    const bool guessed = formats_with_guessed_length() & (format_set{1} << f);
    const byte_view view{rom.data(), rom.size()};
    std::map<std::uint32_t, std::uint32_t> listed_ends;  // end -> first listed start
    for (const auto& [x, sf] : facts.at)
      listed_ends.emplace(x + sf.block, x);
    std::size_t checked = 0, reencoding = 0;
    for (std::size_t x = 0; x < rom.size(); ++x) {
      const auto it = facts.at.find(static_cast<std::uint32_t>(x));
      const bool listed = it != facts.at.end();
      // Without a length of its own only the scan's guess can be tried.
      if (takes_length && !listed) continue;
      const std::int32_t length =
          takes_length ? static_cast<std::int32_t>(it->second.length_argument) : no_length;
      const std::size_t window = std::min(read_window_size, rom.size() - x);
      const decode_result r =
          format.decode(byte_view{rom.data() + x, window}, byte_span{out.data(), out.size()},
                        length, byte_span{history.data(), history.size()});
      const bool clean = r.status == codec_status::ok && r.produced >= min_size;
      bool reencodes = false;
      if (clean && r.packer_forms && format.encode != nullptr) {
        const encode_result e = format.encode(
            byte_view{out.data(), r.produced}, byte_span{packed.data(), packed.size()},
            byte_span{history.data(), history.size()}, shared_scratch());
        const std::size_t block = format.reports_data_end           ? r.data_end
                                  : kind == scan_kind::super_ghouls ? r.consumed + 1
                                                                    : r.consumed;
        reencodes = e.status == codec_status::ok && e.packed_size == block &&
                    x + block <= rom.size() &&
                    std::memcmp(packed.data(), rom.data() + x, block) == 0;
      }
      std::fill(out.begin(), out.begin() + static_cast<long>(std::min(r.produced, out.size())), 0);
      reencoding += reencodes;
      if (!listed) {
        if (!clean) continue;
        SCOPED_TRACE("offset " + std::to_string(x));
        if (kind == scan_kind::oni2) {
          EXPECT_FALSE(r.packer_forms && r.header_agrees);
        } else if (guessed) {
          EXPECT_TRUE(find_detail::start_strength(view, nullptr, x) < 2 ||
                      find_detail::inside_padding(view, x))
              << "a start after padding";
        } else {
          ASSERT_TRUE(is_terminated(kind)) << "a clean start is not listed";
          const auto first = listed_ends.find(static_cast<std::uint32_t>(x + r.consumed));
          EXPECT_TRUE(first != listed_ends.end() && first->second < x)
              << "a clean start that is no tail of a listed block is not listed";
        }
        continue;
      }
      const start_facts& sf = it->second;
      SCOPED_TRACE("offset " + std::to_string(x));
      ASSERT_TRUE(clean);
      ++checked;
      EXPECT_EQ(sf.consumed, r.consumed);
      EXPECT_EQ(sf.produced, r.produced);
      if (format.reports_data_end) {
        EXPECT_EQ(sf.block, r.data_end);
      }
      EXPECT_EQ((sf.flags & find_detail::packer_forms) != 0, r.packer_forms);
      EXPECT_EQ((sf.flags & find_detail::header_agrees) != 0, r.header_agrees);
      const bool consistent = sf.flags & find_detail::consistent;
      if (reencodes) {
        EXPECT_TRUE(consistent) << "re-encodes but is not consistent";
      }
      if (consistent && scan_decides_reencoding(kind)) {
        EXPECT_TRUE(reencodes) << "consistent but does not re-encode";
      }
    }
    EXPECT_GT(checked, 0u);
    if (format.encode != nullptr) {
      EXPECT_GT(reencoding, 0u);
    }
  }
}

// One block of `format` packed from real data (or what stands in for it), between stretches of
// padding, in a ROM of machine code, tiles, text and noise.
struct planted_rom {
  bytes rom;
  std::uint32_t offset = 0;
  std::uint32_t unpacked = 0;
};

planted_rom plant_one(const format_descriptor& format, std::uint64_t seed) {
  const bed_sources& s = sources();
  bed_options o;
  o.least = format.encode == nullptr ? 64 : 512;
  o.most = 2048;
  random_bytes rng(seed);
  bytes block, data;
  std::size_t unpacked = 0;
  const bool packed = format.encode == nullptr
                          ? pack_pipedream(s, o, rng, block, unpacked)
                          : pack_block(s, format, o, rng, shared_scratch(), block, unpacked, data);
  planted_rom p;
  if (!packed) return p;
  const auto piece = [](const bytes& from, std::size_t at, std::size_t n) {
    return bytes(from.begin() + static_cast<long>(at), from.begin() + static_cast<long>(at + n));
  };
  const bytes before =
      cat({piece(s.code, 0x2000, 0x4000), piece(s.tiles, 0x800, 0x2000), rep(0x100, 0x00)});
  p.rom = cat({before, block, rep(0x80, 0xFF), piece(s.text, 0x100, 0x2000), noise(0x1000, seed)});
  p.offset = static_cast<std::uint32_t>(before.size());
  p.unpacked = static_cast<std::uint32_t>(unpacked);
  return p;
}

find_result find_in(const bytes& rom, format_set formats, unsigned threads = 0) {
  find_options options;
  options.formats = formats;
  options.threads = threads;
  return find_blocks(byte_view{rom.data(), rom.size()}, options);
}

TEST(find_blocks, lists_a_planted_block_of_each_format_first) {
  for (std::size_t f = 0; f < format_count; ++f) {
    const format_descriptor& format = format_table[f];
    SCOPED_TRACE(format.name);
    const planted_rom p = plant_one(format, 40 + f);
    ASSERT_NE(p.unpacked, 0u);
    const find_result result = find_in(p.rom, format_set{1} << f);
    ASSERT_FALSE(result.blocks.empty());
    const found_block& first = result.blocks[0];
    EXPECT_EQ(first.format, f);
    EXPECT_EQ(first.offset, p.offset);
    EXPECT_EQ(first.unpacked, p.unpacked);
    if (format.unpacked_length != length_argument::none) {
      EXPECT_EQ(first.length_argument, p.unpacked);
    }
    if (format.encode != nullptr) {
      EXPECT_TRUE(first.evidence & found_reencodes);
    }
  }
}

// A ROM that holds the same stretch twice, block and all: each copy is listed as re-encoding,
// on one thread and on several, though the check of the second may be the first's answer.
TEST(find_blocks, lists_both_copies_of_a_block_that_a_rom_holds_twice) {
  const format_set own_end = formats_with_own_end();
  for (std::size_t f = 0; f < format_count; ++f) {
    if (!(own_end & (format_set{1} << f))) continue;
    const format_descriptor& format = format_table[f];
    SCOPED_TRACE(format.name);
    const planted_rom p = plant_one(format, 70 + f);
    ASSERT_NE(p.unpacked, 0u);
    const bytes rom = cat({p.rom, p.rom});
    const std::uint32_t second = p.offset + static_cast<std::uint32_t>(p.rom.size());
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(threads);
      const find_result result = find_in(rom, format_set{1} << f, threads);
      std::size_t copies = 0;
      for (const found_block& b : result.blocks) {
        if (b.offset != p.offset && b.offset != second) continue;
        ++copies;
        EXPECT_EQ(b.unpacked, p.unpacked);
        EXPECT_TRUE(b.evidence & found_reencodes);
      }
      EXPECT_EQ(copies, 2u);
    }
  }
}

// A block right behind random bytes, as blocks lie next to other packed data. A literal read
// from the random bytes takes the block's packed bytes as they are and ends on a 00 of the
// block or of the padding after it; that parse packs back as well, but packs nothing. The
// block, which packs its data into a fraction of it, is the one listed. (In these random bytes
// no other literal happens to end right on the block's copy: such a parse would share the
// block's copy and pack as tightly as the block, which no byte of the ROM tells apart.)
TEST(find_blocks, lists_a_block_behind_random_bytes_that_a_literal_from_them_runs_over) {
  const std::string line = "THE LEGEND OF THE SILENT CASTLE  ";
  bytes title;
  while (title.size() < 0x300)
    title.insert(title.end(), line.begin(), line.end());
  title.resize(0x300);
  const bytes block = pack("generic", title).block;
  ASSERT_LT(block.size(), 0x40u);
  ASSERT_EQ(block.back(), 0x00);
  // How many of the block's bytes the literal takes before the 00 it ends on.
  const std::size_t first_zero =
      static_cast<std::size_t>(std::find(block.begin(), block.end(), 0x00) - block.begin());
  const std::vector<std::pair<const char*, std::size_t>> cases = {
      {"over the whole block, ending in the padding", block.size()},
      {"ending on the block's own end", block.size() - 1},
      {"ending on a 00 inside the block (an operand of its copy)", first_zero},
  };
  constexpr std::size_t random_run = 0x40;  // random bytes the literal takes before the block
  for (const auto& [name, taken] : cases) {
    SCOPED_TRACE(name);
    const bytes literal_op = {static_cast<byte>(random_run + taken)};
    const bytes rom = cat({noise(0x1000, 21), literal_op, noise(random_run, 23), block,
                           rep(0x100, 0x00), noise(0x1000, 23)});
    const std::uint32_t at = 0x1000 + 1 + random_run;
    const find_result result = find_in(rom, set_of({"generic"}));
    ASSERT_FALSE(result.blocks.empty());
    EXPECT_EQ(result.blocks[0].offset, at) << found_line(result.blocks[0]);
    EXPECT_EQ(result.blocks[0].unpacked, title.size());
    for (const found_block& b : result.blocks) {
      EXPECT_FALSE(b.offset < at && b.offset + b.packed > at)
          << "over the block: " << found_line(b);
    }
  }
}

// Tile data holds runs of FF, and a sprite block packs eight of them as the two bytes FF FF:
// a block may begin with such a group, or hold a run of padding's value among its ops. Where
// the block starts after padding of the other value, or right where a block before it ends,
// the run is the block's own, and the block is listed from its first byte, not from after
// the run.
TEST(find_blocks, lists_a_sprite_block_whose_ops_hold_runs_of_ff_from_its_first_byte) {
  const bytes& tiles = sources().tiles;
  ASSERT_GE(tiles.size(), 0x1000u);
  const auto piece = [&](std::size_t at, std::size_t n) {
    return bytes(tiles.begin() + static_cast<long>(at), tiles.begin() + static_cast<long>(at + n));
  };
  const bytes starts_with_ff = cat({rep(8, 0xFF), piece(0x400, 0x180)});
  // The run comes a few groups in, so that the parse from right after it is still listed as
  // a candidate of its own.
  const bytes holds_ff = cat({piece(0x800, 0x40), rep(0x40, 0xFF), piece(0xA00, 0x140)});
  const bytes before = pack("sprite", piece(0xC00, 0x200)).block;
  struct layout {
    const char* name;
    bytes front;  // what lies between the padding and the block
    bytes data;
  };
  const std::vector<layout> cases = {
      {"a first group of FF after 00 padding", {}, starts_with_ff},
      {"a run of FF inside, after 00 padding", {}, holds_ff},
      {"a run of FF inside, right after another block", before, holds_ff},
  };
  for (const layout& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes block = pack("sprite", c.data).block;
    const bytes head = cat({noise(0x1000, 31), rep(0x40, 0x00), c.front});
    const bytes rom = cat({head, block, rep(0x40, 0x00), noise(0x1000, 33)});
    const find_result result = find_in(rom, set_of({"sprite"}));
    bool listed = false;
    for (const found_block& b : result.blocks) {
      listed |= b.offset == head.size() && b.unpacked == c.data.size();
      EXPECT_FALSE(b.offset > head.size() && b.offset < head.size() + block.size())
          << "inside the block: " << found_line(b);
    }
    EXPECT_TRUE(listed);
  }
}

// Blocks stored one right after another: the second starts where the first ends, as blocks are
// put, though no padding comes before it. Its first group ends in four 00s, and a generic
// literal read from inside the first block ends on one of them, so that a start after them
// looks like one after padding and a neighbour's end; the second block is still listed from
// its first byte.
TEST(find_blocks, lists_a_sprite_block_right_after_another_from_its_first_byte) {
  const bytes& tiles = sources().tiles;
  ASSERT_GE(tiles.size(), 0x1000u);
  // The first tiles from `at` on that are no padding.
  const auto piece = [&](std::size_t at, std::size_t n) {
    while (at + n < tiles.size() && padding_like(tiles.data() + at, n))
      at += n;
    return bytes(tiles.begin() + static_cast<long>(at), tiles.begin() + static_cast<long>(at + n));
  };
  // The first block ends in ten groups of six distinct bytes and two of a seventh, which pack
  // as 03, the seventh, the six: eight bytes each, none 00, none repeated. The literal's count
  // (0x48) stands in the second of them, 72 bytes before the second block's 00s.
  constexpr std::size_t tail_groups = 10;
  bytes tail;
  for (std::size_t g = 0; g < tail_groups; ++g) {
    for (std::size_t k = 0; k < 6; ++k)
      tail.push_back(static_cast<byte>(g == 1 && k == 0 ? 0x48 : 0x80 + 7 * g + k));
    tail.insert(tail.end(), 2, static_cast<byte>(0x80 + 7 * g + 6));
  }
  const bytes first = pack("sprite", cat({piece(0x400, 0x800), tail})).block;
  // The second block's data, made here so that its evidence does not hang on the corpus:
  // groups of two values and one odd byte, as sprite graphics are.
  bytes rows;
  for (std::size_t g = 0; g < 64; ++g)
    for (std::size_t k = 0; k < 8; ++k)
      rows.push_back(
          static_cast<byte>(k == g % 8 ? 0x11 + 13 * g % 200 : (k < 4 ? 0x00 : 0xFF) ^ (g & 3)));
  const bytes data = cat({rep(4, 0x44), rep(4, 0x00), rows});
  const bytes second = pack("sprite", data).block;
  ASSERT_EQ(bytes(second.begin(), second.begin() + 6), bytes({0xF0, 0x44, 0, 0, 0, 0}));
  ASSERT_EQ(first[first.size() - 1 - 8 * (tail_groups - 1) + 2], 0x48);
  const bytes head = cat({noise(0x1000, 41), rep(0x40, 0x00), first});
  const bytes rom = cat({head, second, rep(0x40, 0x00), noise(0x1000, 43)});
  const find_result result = find_in(rom, formats_with_own_end());
  const std::size_t sprite = static_cast<std::size_t>(&format_named("sprite") - format_table);
  bool listed = false;
  for (const found_block& b : result.blocks) {
    listed |= b.format == sprite && b.offset == head.size() && b.unpacked == data.size() &&
              (b.evidence & found_reencodes);
    EXPECT_FALSE(b.offset > head.size() && b.offset < head.size() + second.size())
        << "inside the block: " << found_line(b);
  }
  EXPECT_TRUE(listed);
}

// Text between two 00s may read as a whole sprite block that packs back: letters pass for the
// mask and the common byte of groups that fit far more often than tilemap bytes do. In a ROM
// of tilemaps, a group that fits is rare over the whole ROM, but a line of text must beat the
// chance of groups like its own, which the ROM's text shows. So the lines of a string table
// that read as sprite blocks are listed as packing back by chance only, below the planted
// block.
TEST(find_blocks, lists_lines_of_text_that_read_as_sprite_blocks_below_a_planted_block) {
  const auto tilemap = [](std::size_t n, std::uint64_t seed) {
    random_bytes rng(seed);
    bytes map;
    while (map.size() < n) {
      map.push_back(static_cast<byte>(0x20 + rng.below(24)));
      map.push_back(rng.below(8) == 0 ? 0x04 : 0x00);
    }
    return map;
  };
  // Lines that read as sprite blocks of at least 64 bytes, each followed by one that need not.
  const bytes words = text(0x10000, 61);
  bytes table;
  std::size_t lines = 0;
  for (std::size_t at = 1; lines < 24 && at + 0x200 < words.size(); ++at) {
    if (words[at - 1] != ' ') continue;
    for (std::size_t length = 40; length < 200; ++length) {
      const bytes line = cat({bytes(words.begin() + static_cast<long>(at),
                                    words.begin() + static_cast<long>(at + length)),
                              rep(1, 0x00)});
      const unpacked u = unpack("sprite", line);
      if (u.status != codec_status::ok || u.consumed != line.size() || u.out.size() < 64 ||
          pack("sprite", u.out).block != line) {
        continue;
      }
      const std::size_t other = 40 + (at * 7) % 200;
      table = cat({table, line,
                   bytes(words.begin() + static_cast<long>(at + length),
                         words.begin() + static_cast<long>(at + length + other)),
                   rep(1, 0x00)});
      ++lines;
      at += length + other;
      break;
    }
  }
  ASSERT_EQ(lines, 24u);
  const bytes data = tiles(0x300, 8);
  const bytes block = pack("sprite", data).block;
  const bytes head = cat({tilemap(0x4000, 62), rep(0x20, 0x00), table, rep(0x40, 0x00)});
  const bytes rom = cat({head, block, rep(0x40, 0x00), tilemap(0x4000, 63)});
  const std::size_t table_start = 0x4020;
  const find_result result = find_in(rom, set_of({"sprite"}));
  ASSERT_FALSE(result.blocks.empty());
  EXPECT_EQ(result.blocks[0].offset, head.size()) << found_line(result.blocks[0]);
  EXPECT_EQ(result.blocks[0].unpacked, data.size());
  EXPECT_TRUE(result.blocks[0].evidence & found_reencodes);
  std::size_t text_lines = 0;
  for (const found_block& b : result.blocks) {
    if (b.offset < table_start || b.offset >= table_start + table.size()) continue;
    text_lines += (b.evidence & found_reencodes_weakly) != 0;
    EXPECT_FALSE(b.evidence & found_reencodes) << found_line(b);
  }
  // The lines are listed, only not as blocks beyond chance.
  EXPECT_GT(text_lines, 0u);
}

// Fills stored one after another, as a game keeps them together: each is listed, the ones
// after the first too, though no padding comes before them. (Their fill bytes are no counts,
// so that no reading from one byte earlier competes.)
TEST(find_blocks, lists_each_of_a_run_of_fills_stored_together) {
  const bytes run = {0xC1, 0x50, 0xC2, 0x60, 0xC3, 0x70, 0xC4, 0x7F};
  const bytes rom = cat({sources().code.size() >= 0x1000
                             ? bytes(sources().code.begin(), sources().code.begin() + 0x1000)
                             : noise(0x1000, 9),
                         rep(0x20, 0x00), run, rep(0x20, 0xFF), noise(0x400, 10)});
  const find_result result = find_in(rom, set_of({"pipedream"}));
  std::map<std::uint32_t, std::uint32_t> listed;
  for (const found_block& b : result.blocks)
    listed[b.offset] = b.unpacked;
  for (std::size_t k = 0; k < run.size(); k += 2) {
    const std::uint32_t at = static_cast<std::uint32_t>(0x1020 + k);
    ASSERT_TRUE(listed.count(at)) << "fill at " << std::hex << at;
    EXPECT_EQ(listed[at], run[k + 1]);
  }
}

// super_ghouls stores no end: a group of eight equal bytes packs as a mask byte 00 and the
// byte, which reads as a closing 00 and the first byte after it (and eight zeros as a closing
// 00 and a byte of padding); the closing 00 of a block followed right by the next block reads
// as such a group. Each block is listed from its first byte with the length it was packed
// from.
TEST(find_blocks, lists_super_ghouls_blocks_whose_groups_read_like_ends_at_their_lengths) {
  // Groups of eight bytes, each with a value of its own most of the group holds and one to
  // four other bytes, none of them zero: no group of eight equal bytes, and no 00, but where
  // the cases put them.
  const auto groups = [](std::size_t count, std::uint64_t seed) {
    random_bytes rng(seed);
    bytes out;
    for (std::size_t g = 0; g < count; ++g) {
      byte group[8];
      const byte common = static_cast<byte>(1 + rng.below(255));
      std::fill(std::begin(group), std::end(group), common);
      for (std::uint32_t k = 1 + rng.below(4); k > 0; --k) {
        const byte other = static_cast<byte>(1 + rng.below(255));
        group[rng.below(8)] = other != common ? other : static_cast<byte>(common % 255 + 1);
      }
      out.insert(out.end(), std::begin(group), std::end(group));
    }
    return out;
  };
  // A block right behind another one: the closing 00 of the first and the second's mask byte
  // read as a group of eight equal bytes, and the second's common byte FF as the next mask
  // byte, which no group of the packer has (it always holds its common byte).
  const bytes behind = {0xFF, 0xFF, 0x12, 0xFF, 0xFF, 0xFF, 0x34, 0x56};
  const bytes equal_groups =
      cat({behind, groups(8, 61), rep(8, 0x44), groups(9, 62), rep(8, 0x00), groups(16, 63)});
  const bytes other = cat({behind, groups(12, 64), rep(8, 0x00), groups(32, 65)});
  struct layout {
    const char* name;
    std::vector<bytes> data;  // the blocks' data, in ROM order
    bytes gap;                // what lies between two blocks
  };
  const std::vector<layout> cases = {
      {"groups of eight equal bytes inside", {equal_groups}, {}},
      {"two blocks back to back", {equal_groups, other}, {}},
      {"two blocks back to back, the other first", {other, equal_groups}, {}},
      {"two blocks a little FF apart", {equal_groups, other}, rep(3, 0xFF)},
  };
  for (const layout& c : cases) {
    SCOPED_TRACE(c.name);
    bytes rom = cat({noise(0x1000, 51), rep(0x40, 0x00)});
    std::vector<std::uint32_t> offsets;
    for (std::size_t k = 0; k < c.data.size(); ++k) {
      if (k > 0) rom = cat({rom, c.gap});
      offsets.push_back(static_cast<std::uint32_t>(rom.size()));
      rom = cat({rom, pack("super_ghouls", c.data[k]).block});
    }
    rom = cat({rom, rep(0x40, 0xFF), noise(0x1000, 53)});
    const find_result result = find_in(rom, set_of({"super_ghouls"}));
    for (std::size_t k = 0; k < c.data.size(); ++k) {
      bool listed = false;
      for (const found_block& b : result.blocks)
        listed |= b.offset == offsets[k] && b.length_argument == c.data[k].size();
      EXPECT_TRUE(listed) << "block " << k << " at " << std::hex << offsets[k];
    }
  }
}

// A super_ghouls mask byte 00 always fits, so what a group of eight equal bytes is worth comes
// from how often the ROM's data repeats its value: the groups of eight its runs hold. Runs of
// 00 and FF are padding as often as data, and say nothing. Counts over stretches that cut a
// run add up to those of the whole ROM.
TEST(find_scan, weighs_groups_of_eight_equal_bytes_by_the_runs_of_the_rom) {
  bytes rom = noise(0x100, 71);
  for (int k = 0; k < 6; ++k)
    rom = cat({rom, rep(8 + k, 0x44), noise(0x40, 72 + k)});
  rom = cat({rom, rep(0x40, 0x00), noise(0x40, 80), rep(0x19, 0x11), noise(0x40, 81), rep(12, 0xFF),
             noise(0x40, 82), rep(0x20, 0xFF), noise(0x40, 83)});
  const byte_view view{rom.data(), rom.size()};
  find_detail::eight_equal_counts whole;
  find_detail::count_eight_equal(view, {0, rom.size()}, whole);
  EXPECT_EQ(whole.runs[0x44], 6u);
  EXPECT_EQ(whole.runs[0x11], 3u);
  EXPECT_EQ(whole.runs[0xFF], 0u);
  EXPECT_EQ(whole.runs[0x00], 0u);
  find_detail::eight_equal_counts cut;
  for (std::size_t first = 0; first < rom.size(); first += 0x105)
    find_detail::count_eight_equal(view, {first, std::min(rom.size(), first + 0x105)}, cut);
  EXPECT_TRUE(std::equal(std::begin(cut.runs), std::end(cut.runs), std::begin(whole.runs)));

  find_detail::evidence_weights weights;
  find_detail::set_eight_equal_weights(whole, weights);
  EXPECT_GT(weights.eight_equal[0x44], weights.eight_equal[0x11]);
  EXPECT_GT(weights.eight_equal[0x11], 0);
  EXPECT_LT(weights.eight_equal[0x5A], 0);
  EXPECT_EQ(weights.eight_equal[0x00], 0);
  EXPECT_EQ(weights.eight_equal[0xFF], 0);
  // No runs at all: every value weighs alike, nothing.
  find_detail::set_eight_equal_weights(find_detail::eight_equal_counts{}, weights);
  for (const std::int32_t w : weights.eight_equal)
    EXPECT_EQ(w, 0);
}

// doublemoon stores no end: every mask whose data section holds no 00 decodes and packs back.
// The largest such mask often reaches over the padding after a block into a stretch without
// zeros, such as text; and a block at the start of a page may follow any bytes. Each block is
// listed from its first byte with the length it was packed from.
TEST(find_blocks, lists_doublemoon_blocks_at_their_lengths_where_longer_masks_fit_too) {
  // A map of two-byte entries: tile numbers that are never 0, attributes that mostly are.
  bytes map(0x200);
  for (std::size_t i = 0; i < map.size(); i += 2) {
    map[i] = static_cast<byte>(1 + (i * 7) % 200);
    map[i + 1] = i % 10 == 0 ? 0x20 : 0x00;
  }
  const bytes block = pack("doublemoon", map).block;
  struct layout {
    const char* name;
    bytes before, after;
  };
  const std::vector<layout> cases = {
      {"text behind the padding after it", cat({noise(0x1000, 71), rep(0x40, 0x00)}),
       cat({rep(0x40, 0x00), text(0x4000, 72)})},
      {"at the start of a page, behind random bytes", noise(0x3000, 73), rep(0x400, 0x00)},
  };
  for (const layout& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes rom = cat({c.before, block, c.after, noise(0x1000, 74)});
    const find_result result = find_in(rom, set_of({"doublemoon"}));
    bool listed = false;
    for (const found_block& b : result.blocks)
      listed |= b.offset == c.before.size() && b.length_argument == map.size();
    EXPECT_TRUE(listed);
  }
}

// A map of two-byte entries as doublemoon blocks hold: tile numbers that are never 0 and
// attributes that mostly are, with stretches of empty entries.
bytes doublemoon_map(std::size_t size, unsigned seed) {
  bytes map(size);
  for (std::size_t i = 0; i < size; i += 2) {
    const bool empty = (i / 16 + seed) % 5 == 0;
    map[i] = empty ? 0x00 : static_cast<byte>(1 + (i * (7 + seed)) % 200);
    map[i + 1] = !empty && (i + seed) % 10 == 0 ? 0x20 : 0x00;
  }
  return map;
}

// The blocks of a run follow one another directly or after a short gap, where no padding
// says that a block starts: the scan reads the next block from where the one before it ends,
// past the gap, and a gap of a single byte ends the block before it. (Where the next block
// follows with no gap at all, nothing shows where the first ends.)
TEST(find_scan, reads_a_doublemoon_block_from_where_the_one_before_it_ends) {
  const bytes first = pack("doublemoon", doublemoon_map(0x180, 1)).block;
  const bytes second = pack("doublemoon", doublemoon_map(0x100, 2)).block;
  for (const byte gap : {0x00, 0xFF}) {
    SCOPED_TRACE(gap);
    const bytes before = cat({noise(0x1000, 91), rep(0x40, 0x00)});
    const bytes rom = cat({before, first, {gap}, second, rep(0x40, 0x00), noise(0x1000, 92)});
    const collected_facts facts = scan_all_starts(scan_kind::doublemoon, rom, 64);
    const std::size_t starts[] = {before.size(), before.size() + first.size() + 1};
    const std::uint32_t lengths[] = {0x180, 0x100};
    for (std::size_t k = 0; k < 2; ++k) {
      const auto it = facts.at.find(static_cast<std::uint32_t>(starts[k]));
      ASSERT_NE(it, facts.at.end()) << "block " << k;
      EXPECT_EQ(it->second.length_argument, lengths[k]) << "block " << k;
    }
  }
}

// A gap of 00 in front of a doublemoon block reads as mask bytes of eight zeros each in front
// of the same data: the block is listed from past the gap, at its own length.
TEST(find_blocks, lists_a_doublemoon_block_past_the_gap_of_00_before_it) {
  const bytes first = pack("doublemoon", doublemoon_map(0x180, 1)).block;
  const bytes second = pack("doublemoon", doublemoon_map(0x100, 2)).block;
  for (const std::size_t gap : {2, 4, 15}) {
    SCOPED_TRACE(gap);
    const bytes before = cat({noise(0x1000, 95), rep(0x40, 0x00)});
    const bytes rom =
        cat({before, first, rep(gap, 0x00), second, rep(0x40, 0x00), noise(0x1000, 96)});
    const std::size_t second_at = before.size() + first.size() + gap;
    const find_result result = find_in(rom, set_of({"doublemoon"}));
    bool listed = false;
    for (const found_block& b : result.blocks)
      listed |= b.offset == second_at && b.length_argument == 0x100;
    EXPECT_TRUE(listed);
  }
}

// A mask reads like one: its bytes repeat those shortly before them, as the zeros of a
// tilemap's rows and entries do; machine code, text and data bytes repeat far less.
TEST(find_scan, rates_how_much_a_stretch_reads_like_a_doublemoon_mask) {
  const bytes mask = pack("doublemoon", doublemoon_map(0x800, 3)).block;
  const bytes mixed = cat({mask, text(0x100, 93), noise(0x100, 94)});
  const byte_view view{mixed.data(), mixed.size()};
  const std::size_t mask_bytes = 0x800 / 8;
  const double as_mask = find_detail::mask_likeness(view, 0, mask_bytes);
  EXPECT_GT(as_mask, 0.8);
  EXPECT_LT(find_detail::mask_likeness(view, mask_bytes, mask.size()), as_mask - 0.3);
  EXPECT_LT(find_detail::mask_likeness(view, mask.size(), mixed.size()), 0.2);
  EXPECT_EQ(find_detail::mask_likeness(view, 5, 5), 0.0);
}

// A pipedream block is two bytes that any stretch holds: only where blocks are put after
// padding is it read as one, not at the start of a page behind random bytes, where doublemoon
// and super_ghouls blocks are looked for.
TEST(find_blocks, lists_no_fill_at_a_page_start_behind_random_bytes) {
  bytes rom = noise(0x3000, 81);
  rom[0x2000] = 0x41;
  rom[0x2001] = 0x40;
  const find_result result = find_in(rom, set_of({"pipedream"}));
  for (const found_block& b : result.blocks)
    EXPECT_NE(b.offset, 0x2000u) << found_line(b);
}

// ROMs that end inside an op: the finder reads nothing past their end (the sanitizers watch
// this) and lists only blocks inside them. The first ends in a last_bible literal followed by
// the first byte of a back-reference.
TEST(find_blocks, reads_nothing_past_a_rom_that_ends_inside_an_op) {
  const std::vector<bytes> roms = {
      {0x12, 0x34, 0x56, 0x78, 0x80, 0x41, 0x05},
      {0x00, 0x06, 0x03, 0x41, 0x42, 0x43, 0x84},
      {0x0A, 0x00, 0xE1, 0x2A},
      {0x10, 0x00, 0x41, 0x81},
  };
  for (const bytes& rom : roms) {
    for (std::size_t cut = 1; cut <= rom.size(); ++cut) {
      const bytes part(rom.begin(), rom.begin() + static_cast<long>(cut));
      find_options options;
      options.formats = every_format();
      options.min_size = 1;
      options.threads = 1;
      for (const found_block& b : find_blocks(byte_view{part.data(), part.size()}, options).blocks)
        EXPECT_LE(std::size_t{b.offset} + b.packed, part.size()) << found_line(b);
    }
  }
}

// Noise and padding hold no block: nothing there re-encodes beyond chance.
TEST(find_blocks, finds_nothing_that_reencodes_in_noise_or_padding) {
  const std::vector<std::pair<const char*, bytes>> roms = {
      {"noise", noise(0x80000, 5)},
      {"zeros", rep(0x40000, 0x00)},
      {"ff", rep(0x40000, 0xFF)},
      {"padding of both kinds", cat({rep(0x10000, 0x00), rep(0x10000, 0xFF), rep(0x101, 0x00),
                                     rep(0x7F, 0xFF), rep(0x10000, 0x00)})},
  };
  for (const auto& [name, rom] : roms) {
    SCOPED_TRACE(name);
    const find_result result = find_in(rom, every_format());
    for (const found_block& b : result.blocks) {
      EXPECT_FALSE(b.evidence & found_reencodes) << found_line(b);
      EXPECT_LT(b.score, 100u) << found_line(b);
    }
  }
}

std::vector<std::string> lines_of(const find_result& result) {
  std::vector<std::string> lines;
  for (const found_block& b : result.blocks)
    lines.push_back(found_line(b));
  return lines;
}

TEST(find_blocks, gives_the_same_list_for_any_thread_count) {
  bed_options o;
  o.rom_size = 0x60000;
  o.formats = every_format();
  o.blocks_per_format = 3;
  o.most = 4096;
  o.seed = 11;
  bytes rom = build_bed(sources(), o).rom;
  const bytes tail = forward_copies(40);
  rom.insert(rom.end(), tail.begin(), tail.end());
  for (format_set formats : {formats_with_own_end(), every_format()}) {
    const std::vector<std::string> one = lines_of(find_in(rom, formats, 1));
    ASSERT_FALSE(one.empty());
    for (unsigned threads : {2u, 5u, 16u})
      EXPECT_EQ(lines_of(find_in(rom, formats, threads)), one) << threads << " threads";
  }
}

// The list's order: by score; within a score, blocks that start where blocks are put first;
// then by the bits of their ops and the padding at their edges together (half a bit a unit of
// boundary strength), where the formats whose lengths are guesses count their edges alone.
TEST(find_blocks, ranks_lines_of_one_score_by_their_bits_and_edges_together) {
  bed_options o;
  o.rom_size = 0x40000;
  o.formats = every_format();
  o.blocks_per_format = 3;
  o.most = 2048;
  o.seed = 12;
  const bytes rom = build_bed(sources(), o).rom;
  const format_set guessed = formats_with_guessed_length();
  const find_result result = find_in(rom, every_format());
  ASSERT_GT(result.blocks.size(), 1u);
  const auto evidence = [&](const found_block& b) {
    return (guessed >> b.format) & 1 ? 0u : 2u * b.bits + b.boundary;
  };
  std::size_t compared = 0;
  for (std::size_t k = 1; k < result.blocks.size(); ++k) {
    const found_block &a = result.blocks[k - 1], &b = result.blocks[k];
    ASSERT_GE(a.score, b.score);
    if (a.score != b.score) continue;
    const bool a_after = a.evidence & found_after_boundary;
    const bool b_after = b.evidence & found_after_boundary;
    ASSERT_GE(a_after, b_after);
    if (a_after != b_after) continue;
    EXPECT_GE(evidence(a), evidence(b)) << found_line(a) << "\n" << found_line(b);
    compared += evidence(a) != evidence(b);
  }
  EXPECT_GT(compared, 0u);
}

TEST(find_blocks, lists_no_block_below_the_least_size_and_no_more_lines_than_asked) {
  const planted_rom p = plant_one(format_named("gb"), 3);
  find_options options;
  options.formats = formats_with_own_end();
  options.min_size = 200;
  const find_result all = find_blocks(byte_view{p.rom.data(), p.rom.size()}, options);
  ASSERT_GT(all.blocks.size(), 3u);
  for (const found_block& b : all.blocks)
    EXPECT_GE(b.unpacked, 200u) << found_line(b);
  options.top = 3;
  const find_result top = find_blocks(byte_view{p.rom.data(), p.rom.size()}, options);
  ASSERT_EQ(top.blocks.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(found_line(top.blocks[k]), found_line(all.blocks[k]));
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// A word the interpreter would take as a keyword, or warn about as one mistyped.
bool keyword_like(std::string word) {
  for (char& c : word)
    c = c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return find_keyword(word.c_str()) >= 0;
}

bool safe_file_name(const std::string& name) {
  if (name.empty() || name.size() > 251 || name[0] == '-' || name[0] == '.') return false;
  for (char c : name) {
    if (!(std::islower(static_cast<unsigned char>(c)) ||
          std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '.')) {
      return false;
    }
  }
  return true;
}

// Each line is the format's decode command with its arguments in script order, a file name
// that is one plain word unique to the format and offset, and evidence words that are no
// keywords, not even mistyped ones.
TEST(found_line, is_a_decode_command_followed_by_words_that_are_no_keywords) {
  for (const std::string& word : found_line_words())
    EXPECT_FALSE(keyword_like(word)) << word;
  for (std::size_t f = 0; f < format_count; ++f) {
    const format_descriptor& format = format_table[f];
    found_block b{
        static_cast<std::uint8_t>(f), 0x7ffffff0, 0x8000, 0x10000, 0x10000, 100, 9999, 0xFFFF, 32};
    const std::vector<std::string> words = words_of(found_line(b));
    SCOPED_TRACE(found_line(b));
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(words[0], format.decode_keyword);
    EXPECT_EQ(words[1], "7ffffff0");
    std::size_t next = 2;
    std::string file;
    switch (format.unpacked_length) {
      case length_argument::none:
        file = words[next++];
        break;
      case length_argument::after_file:
        file = words[next++];
        EXPECT_EQ(words[next++], "10000");
        break;
      case length_argument::before_file:
        EXPECT_EQ(words[next++], "10000");
        file = words[next++];
        break;
    }
    EXPECT_EQ(file, std::string("found_") + format.name + "_7ffffff0.bin");
    EXPECT_TRUE(safe_file_name(file));
    ASSERT_LT(next, words.size());
    for (; next < words.size(); ++next) {
      EXPECT_FALSE(keyword_like(words[next])) << words[next];
      // Not a number either, which a command might take as an argument.
      EXPECT_TRUE(words[next].find_first_not_of("0123456789abcdefABCDEFx") != std::string::npos)
          << words[next];
    }
  }
}

TEST(parse_format_set, reads_names_and_all_and_names_the_first_unknown_word) {
  struct reading {
    const char* word;
    bool ok;
    format_set formats;
    const char* bad;
  };
  const reading readings[] = {
      {"all", true, formats_with_own_end(), ""},
      {"gb", true, set_of({"gb"}), ""},
      {"gb,rampart,gb", true, set_of({"gb", "rampart"}), ""},
      {"all,doublemoon", true, formats_with_own_end() | set_of({"doublemoon"}), ""},
      {"super_ghouls,pipedream", true, set_of({"super_ghouls", "pipedream"}), ""},
      {"", false, 0, ""},
      {"gb,", false, 0, ""},
      {",gb", false, 0, ""},
      {"GB", false, 0, "GB"},
      {"gb,nope,sprite", false, 0, "nope"},
  };
  for (const reading& r : readings) {
    SCOPED_TRACE(r.word);
    format_set formats = 0;
    std::string bad;
    ASSERT_EQ(parse_format_set(r.word, formats, bad), r.ok);
    if (r.ok) {
      EXPECT_EQ(formats, r.formats);
    } else {
      EXPECT_EQ(bad, r.bad);
    }
  }
  EXPECT_EQ(formats_with_own_end() & formats_with_guessed_length(), 0u);
  EXPECT_EQ(formats_with_own_end(), set_of({"generic", "gb", "rampart", "gyruss", "oni2",
                                            "nametable", "sprite", "last_bible"}));
  EXPECT_EQ(formats_with_guessed_length(), set_of({"doublemoon", "super_ghouls", "pipedream"}));
}

}  // namespace
}  // namespace romcodec

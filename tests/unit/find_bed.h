// A test bed for the finder: ROMs built from real data (machine code cut from a system
// binary at run time; the shared corpus's tiles, tilemaps and text) with stretches of 00 and
// FF padding, and blocks of every format planted in them, each packed by its exact encoder
// from data of the kind its format is made for. The planted offsets are the truth that the
// finder is measured against. Where the corpus or a binary is missing, generated data of the
// same kinds stands in, so the tests run anywhere; the benchmark says which it used.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "find.h"
#include "formats.h"
#include "generated_inputs.h"

namespace romcodec::testing {

struct bed_sources {
  bytes code, tiles, planar_2bpp, maps, text;
  bool real_corpus = false;  // the corpus files were read
  bool real_code = false;    // a system binary was read
};

inline bool read_whole(const std::string& path, bytes& out, std::size_t skip = 0) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes data;
  byte chunk[1 << 16];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    data.insert(data.end(), chunk, chunk + n);
  std::fclose(file);
  if (data.size() <= skip) return false;
  out.insert(out.end(), data.begin() + static_cast<long>(skip), data.end());
  return true;
}

// The corpus folder: ROMCODEC_CORPUS from the environment, else the one the build found.
inline std::string default_corpus() {
  const char* env = std::getenv("ROMCODEC_CORPUS");
  if (env != nullptr && *env != '\0') return env;
#ifdef ROMCODEC_CORPUS
  return ROMCODEC_CORPUS;
#else
  return "";
#endif
}

inline bed_sources load_sources(const std::string& corpus = default_corpus()) {
  bed_sources s;
  const std::string dir = corpus + "/";
  bool all = true;
  for (const char* name : {"gfx_snes4bpp_nesdoug.bin", "gfx_md4bpp_240p_tiles.bin",
                           "gfx_snes_240p_tiles.bin", "gfx_md4bpp_tmxmap_tiles.bin"})
    all &= read_whole(dir + name, s.tiles);
  for (const char* name : {"gfx_gb2bpp_ucity_tiles.bin", "gfx_nes2bpp_chr.bin"})
    all &= read_whole(dir + name, s.planar_2bpp);
  for (const char* name :
       {"map_snes_240p_tilemaps.bin", "map_md_240p_tilemaps.bin", "map_md_tmxmap_level.bin",
        "map_gb_ucity_screens.bin", "map_nes_fullgame_levels.bin"})
    all &= read_whole(dir + name, s.maps);
  all &= read_whole(dir + "text_en_240p_nes_help.txt", s.text);
  s.real_corpus = all;
  if (!all) {
    s.tiles = testing::tiles(0x20000, 11);
    s.planar_2bpp = testing::tiles(0x10000, 12);
    s.maps = testing::tiles(0x10000, 13);
    s.text = testing::text(0x8000, 14);
  }
  // Machine code past the headers of a program on the machine, never stored anywhere.
  for (const char* program :
       {"/usr/bin/x86_64-linux-gnu-ld.bfd", "/usr/bin/gzip", "/bin/ls", "/proc/self/exe"}) {
    if (read_whole(program, s.code, 0x1000) && s.code.size() >= 0x10000) {
      s.real_code = true;
      break;
    }
    s.code.clear();
  }
  if (!s.real_code) s.code = testing::code(0x40000, 15);
  return s;
}

struct planted_block {
  std::uint8_t format;
  format_set formats;  // every format whose exact encoder packs the data into these bytes
  std::uint32_t offset;
  std::uint32_t packed;
  std::uint32_t unpacked;
  bool smaller;  // it packs smaller than its data
};

struct test_bed {
  bytes rom;
  std::vector<planted_block> blocks;
};

struct bed_options {
  std::size_t rom_size = 0x100000;
  format_set formats = 0;
  std::size_t blocks_per_format = 16;
  std::size_t least = 64;  // unpacked sizes, drawn evenly on a log scale
  std::size_t most = 8192;
  std::uint64_t seed = 1;
  // Areas of packed blocks follow the background directly, at an arbitrary cut of code,
  // tiles or text, instead of after a stretch of padding as packed data usually lies.
  bool areas_after_cuts = false;
  // An area holds blocks of several formats, instead of one format's, as a game's packer
  // fills a bank of data.
  bool mixed_areas = false;
};

// More than 90 % one value, or one pattern of up to 8 bytes over more than 90 %:
// indistinguishable from padding and fills, so no data to plant.
inline bool padding_like(const byte* data, std::size_t n) {
  std::size_t counts[256] = {};
  std::size_t most = 0;
  for (std::size_t i = 0; i < n; ++i)
    most = std::max(most, ++counts[data[i]]);
  if (most * 10 > n * 9) return true;
  for (std::size_t p = 1; p <= 8 && p < n; ++p) {
    std::size_t same = 0;
    for (std::size_t i = p; i < n; ++i)
      same += data[i] == data[i - p];
    if (same * 10 > (n - p) * 9) return true;
  }
  return false;
}

// The data a format is made for.
inline const bytes& source_for(const bed_sources& s, const char* format, random_bytes& rng) {
  const std::string name = format;
  if (name == "oni2") return s.planar_2bpp;
  if (name == "sprite" || name == "super_ghouls") return s.tiles;
  if (name == "nametable" || name == "doublemoon") return s.maps;
  if (name == "rampart" || name == "gyruss") return rng.below(2) == 0 ? s.tiles : s.maps;
  const std::uint32_t pick = rng.below(3);
  return pick == 0 ? s.tiles : pick == 1 ? s.maps : s.text;
}

// The formats whose exact encoder packs `data` into `block`: rampart's and gyruss's blocks are
// the same bytes unless they hold a run of 127.
inline format_set packing_formats(const bytes& data, const bytes& block, search_scratch& scratch) {
  static thread_local std::unique_ptr<byte[]> packed(new byte[max_block_size]);
  static thread_local std::unique_ptr<byte[]> history(new byte[history_buffer_size]);
  format_set formats = 0;
  for (std::size_t f = 0; f < format_count; ++f) {
    const format_descriptor& other = format_table[f];
    if (other.encode == nullptr) continue;
    const encode_result r =
        other.encode(byte_view{data.data(), data.size()}, byte_span{packed.get(), max_block_size},
                     byte_span{history.get(), history_buffer_size}, scratch);
    if (r.status == codec_status::ok && r.packed_size == block.size() &&
        std::memcmp(packed.get(), block.data(), block.size()) == 0) {
      formats |= format_set{1} << f;
    }
  }
  return formats;
}

// One block of `format` packed from real data, or an empty result when none would do.
inline bool pack_block(const bed_sources& s, const format_descriptor& format, const bed_options& o,
                       random_bytes& rng, search_scratch& scratch, bytes& block,
                       std::size_t& unpacked, bytes& data_out) {
  static thread_local std::unique_ptr<byte[]> packed(new byte[max_block_size]);
  static thread_local std::unique_ptr<byte[]> history(new byte[history_buffer_size]);
  for (int attempt = 0; attempt < 64; ++attempt) {
    // Sizes even on a log scale from `least` to `most`, in whole units of the format.
    const double t = rng.below(1u << 16) / 65536.0;
    std::size_t n = static_cast<std::size_t>(std::exp(
        std::log(double(o.least)) + t * (std::log(double(o.most)) - std::log(double(o.least)))));
    const std::size_t unit = std::max<std::size_t>(format.input_unit, 1);
    n = std::max(unit, n / unit * unit);
    n = std::min(n, format.largest_input / unit * unit);
    const bytes& source = source_for(s, format.name, rng);
    if (source.size() < n + unit) continue;
    // From a unit boundary of the source, as the data would lie in a game.
    const std::size_t at = rng.below(static_cast<std::uint32_t>((source.size() - n) / unit)) * unit;
    const byte* data = source.data() + at;
    if (padding_like(data, n)) continue;
    const encode_result r =
        format.encode(byte_view{data, n}, byte_span{packed.get(), max_block_size},
                      byte_span{history.get(), history_buffer_size}, scratch);
    if (r.status != codec_status::ok || r.packed_size > read_window_size) continue;
    block.assign(packed.get(), packed.get() + r.packed_size);
    unpacked = n;
    data_out.assign(data, data + n);
    return true;
  }
  return false;
}

// pipedream runs are rare in real data; the bed looks for them in the whole source.
inline bool pack_pipedream(const bed_sources& s, const bed_options& o, random_bytes& rng,
                           bytes& block, std::size_t& unpacked) {
  const bytes* sources[] = {&s.tiles, &s.maps};
  for (int attempt = 0; attempt < 4096; ++attempt) {
    const bytes& source = *sources[rng.below(2)];
    std::size_t at = rng.below(static_cast<std::uint32_t>(source.size() - 1));
    while (at > 0 && source[at - 1] == source[at])
      --at;
    std::size_t run = 1;
    while (run < 0x80 && at + run < source.size() && source[at + run] == source[at])
      ++run;
    if (run < std::max<std::size_t>(o.least, 1)) continue;
    block = {source[at], static_cast<byte>(run)};
    unpacked = run;
    return true;
  }
  return false;
}

// A piece of background: code, tiles, tilemaps or text, or padding of 00 or FF.
inline void add_background(const bed_sources& s, random_bytes& rng, bytes& rom, std::size_t most) {
  const std::uint32_t kind = rng.below(6);
  if (kind >= 4) {
    const std::size_t n = std::min<std::size_t>(most, 16 + rng.below(0x4000));
    rom.insert(rom.end(), n, kind == 4 ? 0x00 : 0xFF);
    return;
  }
  const bytes& source = kind == 0 ? s.code : kind == 1 ? s.tiles : kind == 2 ? s.maps : s.text;
  const std::size_t n = std::min<std::size_t>({most, source.size(), 0x100 + rng.below(0x10000)});
  const std::size_t at = rng.below(static_cast<std::uint32_t>(source.size() - n + 1));
  rom.insert(rom.end(), source.begin() + static_cast<long>(at),
             source.begin() + static_cast<long>(at + n));
}

// Lays out background and areas of planted blocks until the ROM has its size: background
// (code, tiles, tilemaps, text or padding), a stretch of padding, then an area of 1 to 6
// blocks of one format, one after another or a little alignment padding apart.
inline test_bed build_bed(const bed_sources& s, const bed_options& o) {
  test_bed bed;
  random_bytes rng(o.seed);
  search_scratch* scratch = new_search_scratch();
  struct pending {
    std::uint8_t format;
    bytes block;
    std::size_t unpacked;
    format_set formats;
  };
  std::vector<pending> blocks;
  for (std::size_t f = 0; f < format_count; ++f) {
    if (!(o.formats & (format_set{1} << f))) continue;
    for (std::size_t k = 0; k < o.blocks_per_format; ++k) {
      pending p{static_cast<std::uint8_t>(f), {}, 0, format_set{1} << f};
      bytes data;
      const bool ok =
          format_table[f].encode == nullptr
              ? pack_pipedream(s, o, rng, p.block, p.unpacked)
              : pack_block(s, format_table[f], o, rng, *scratch, p.block, p.unpacked, data);
      if (!ok) continue;
      if (!data.empty()) p.formats |= packing_formats(data, p.block, *scratch);
      blocks.push_back(std::move(p));
    }
  }
  delete_search_scratch(scratch);
  for (std::size_t i = blocks.size(); i > 1; --i)
    std::swap(blocks[i - 1], blocks[rng.below(static_cast<std::uint32_t>(i))]);
  if (!o.mixed_areas) {
    // Blocks of one format together, the formats in random order.
    std::uint32_t rank[64];
    for (std::uint32_t& r : rank)
      r = rng.next();
    std::stable_sort(blocks.begin(), blocks.end(), [&](const pending& a, const pending& b) {
      return rank[a.format] < rank[b.format];
    });
  }
  std::size_t planted_bytes = 0;
  for (const pending& p : blocks)
    planted_bytes += p.block.size() + 16;
  const std::size_t background = o.rom_size > planted_bytes ? o.rom_size - planted_bytes : 0;
  std::size_t next = 0;
  while (next < blocks.size()) {
    // Background, then an area of 1 to 6 blocks.
    const std::size_t areas_left = std::max<std::size_t>(1, (blocks.size() - next + 2) / 3);
    const std::size_t room = bed.rom.size() < background ? background - bed.rom.size() : 0;
    if (room > 0) add_background(s, rng, bed.rom, std::max<std::size_t>(16, room / areas_left));
    if (!o.areas_after_cuts) {
      // Padding up to the area, as banks and pages of packed data are filled out.
      bed.rom.insert(bed.rom.end(), 16 + rng.below(0x400), rng.below(2) == 0 ? 0x00 : 0xFF);
    }
    const std::size_t area = 1 + rng.below(6);
    const std::uint8_t area_format = blocks[next].format;
    for (std::size_t k = 0; k < area && next < blocks.size(); ++k, ++next) {
      if (!o.mixed_areas && blocks[next].format != area_format) break;
      const pending& p = blocks[next];
      bed.blocks.push_back(
          planted_block{p.format, p.formats, static_cast<std::uint32_t>(bed.rom.size()),
                        static_cast<std::uint32_t>(p.block.size()),
                        static_cast<std::uint32_t>(p.unpacked), p.block.size() < p.unpacked});
      bed.rom.insert(bed.rom.end(), p.block.begin(), p.block.end());
      const std::uint32_t gap = rng.below(3);
      if (gap > 0) bed.rom.insert(bed.rom.end(), rng.below(16), gap == 1 ? 0x00 : 0xFF);
    }
  }
  while (bed.rom.size() < o.rom_size)
    add_background(s, rng, bed.rom, o.rom_size - bed.rom.size());
  return bed;
}

// How the finder did on one format of a bed.
struct bed_score {
  std::size_t planted = 0;   // blocks of the format
  std::size_t counted = 0;   // of those, the ones that pack smaller than their data
  std::size_t found = 0;     // of the counted, those listed (with their planted length)
  std::size_t top_true = 0;  // planted blocks among the format's first `planted` lines
  std::size_t top_lines = 0;
  // The same among the first `counted` lines: precision on the blocks that pack smaller.
  std::size_t top_true_smaller = 0;
  std::size_t top_lines_smaller = 0;
  double recall() const { return counted == 0 ? 1 : double(found) / double(counted); }
  double precision() const { return top_lines == 0 ? 1 : double(top_true) / double(top_lines); }
};

// Recall over the blocks planted as `format`; precision over its first lines, where a line
// is right on a block that the format's encoder would have written as it stands.
inline bed_score score_format(const test_bed& bed, const find_result& result, std::size_t format) {
  bed_score score;
  std::vector<const planted_block*> planted;
  for (const planted_block& p : bed.blocks) {
    if (!(p.formats & (format_set{1} << format))) continue;
    planted.push_back(&p);
    if (p.format != format) continue;
    ++score.planted;
    score.counted += p.smaller;
  }
  auto planted_at = [&](std::uint32_t offset) -> const planted_block* {
    for (const planted_block* p : planted)
      if (p->offset == offset) return p;
    return nullptr;
  };
  const bool takes_length = format_table[format].unpacked_length != length_argument::none;
  for (const found_block& b : result.blocks) {
    if (b.format != format) continue;
    const planted_block* p = planted_at(b.offset);
    const bool right = p != nullptr && (!takes_length || b.length_argument == p->unpacked);
    if (right && p->smaller && p->format == format) ++score.found;
    if (score.top_lines < score.planted) {
      ++score.top_lines;
      score.top_true += right;
    }
    if (score.top_lines_smaller < score.counted) {
      ++score.top_lines_smaller;
      score.top_true_smaller += right;
    }
  }
  return score;
}

}  // namespace romcodec::testing

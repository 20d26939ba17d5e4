/*
 * Builds the benchmark inputs in memory on the first call of `inputs()` and serves them from there
 * afterwards. Bytes come from files of the machine, from the corpus folder or from the generators
 * in `testing`, and the file readers stop at `input_size`. Readers report trouble only by
 * returning an empty or shorter result. The licence and program inputs then fall back on generated
 * data, while an input that ends up empty is dropped with a note.
 */
#include "inputs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef ROMCODEC_CORPUS
#define ROMCODEC_CORPUS ""
#endif

namespace romcodec::bench {
namespace {

// Up to `limit` bytes of a file from `skip` on; empty when the file cannot be read.
bytes read_file(const std::string& path, std::size_t skip, std::size_t limit) {
  bytes out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  if (std::fseek(file, static_cast<long>(skip), SEEK_SET) == 0) {
    // The buffer takes the full limit first, then shrinks to what was read, so a short file gives
    // a short result. Seeking past the end succeeds, and the read then yields nothing.
    out.resize(limit);
    out.resize(std::fread(out.data(), 1, limit, file));
  }
  std::fclose(file);
  return out;
}

// The files one after another, cut to input_size; empty when one is missing.
bytes joined(const std::vector<std::string>& paths) {
  bytes out;
  for (const std::string& path : paths) {
    // Paths after the limit is reached are not opened, so their absence goes unnoticed. Without
    // this stop the next read would have a limit of 0, come back empty and discard everything
    // gathered.
    if (out.size() >= input_size) break;
    const bytes part = read_file(path, 0, input_size - out.size());
    if (part.empty()) return bytes();
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// The environment is preferred over the built-in folder; a variable set to nothing counts as
// unset.
std::string corpus_folder() {
  const char* set = std::getenv("ROMCODEC_CORPUS");
  return set != nullptr && set[0] != '\0' ? set : ROMCODEC_CORPUS;
}

std::vector<std::string> in_corpus(std::initializer_list<const char*> names) {
  std::vector<std::string> paths;
  for (const char* name : names)
    paths.push_back(corpus_folder() + "/" + name);
  return paths;
}

// Licence texts that every Debian machine carries; generated English-like text fills up.
bytes licence_text() {
  bytes out = joined({"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GPL-2",
                      "/usr/share/common-licenses/LGPL-2.1"});
  // One missing licence leaves `out` empty, so the filler then makes up the whole input.
  if (out.size() < input_size) {
    const bytes filler = testing::text(input_size - out.size(), 1);
    out.insert(out.end(), filler.begin(), filler.end());
  }
  return out;
}

// x86-64 code of a program on the machine, from `skip` on.
bytes program_bytes(std::size_t skip) {
  for (const char* path : {"/usr/bin/gzip", "/bin/ls", "/proc/self/exe"}) {
    const bytes out = read_file(path, skip, input_size);
    // Only a full-length read is accepted: with `skip` 0x2000 a program needs at least 0x12000
    // bytes, otherwise the next path is tried.
    if (out.size() == input_size) return out;
  }
  return testing::code(input_size, 2);
}

std::uint32_t little32(const bytes& b, std::size_t at) {
  // The top byte is widened to unsigned before its shift, since a value from 0x80 on would not fit
  // a signed int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The translated messages of the Japanese message catalogues (.mo files) one after another:
// real Japanese text in UTF-8, with the punctuation and markup of program messages.
bytes japanese_text() {
  constexpr std::uint32_t mo_magic = 0x950412DE;
  const char* folder = "/usr/share/locale/ja/LC_MESSAGES/";
  bytes out;
  for (const char* name :
       {"libc.mo", "coreutils.mo", "apt.mo", "dpkg.mo", "bash.mo", "tar.mo", "grep.mo", "sed.mo"}) {
    const bytes mo = read_file(std::string(folder) + name, 0, 8 * input_size);
    // The header takes 28 bytes. A catalogue in the other byte order fails the magic test and is
    // passed over.
    if (mo.size() < 28 || little32(mo, 0) != mo_magic) continue;
    const std::uint32_t count = little32(mo, 8);
    const std::uint32_t table = little32(mo, 16);
    // Entry 0 is the catalogue's header, not a message.
    for (std::uint32_t k = 1; k < count && out.size() < input_size; ++k) {
      // Each table entry is 8 bytes, length then offset: with the table at 0x1C, entry 1 lies at
      // 0x24. The widening keeps the product from wrapping at 32 bits.
      const std::size_t entry = table + 8 * static_cast<std::size_t>(k);
      if (entry + 8 > mo.size()) break;
      const std::size_t length = little32(mo, entry);
      const std::size_t at = little32(mo, entry + 4);
      // Testing `at` first keeps the subtraction from wrapping. A message beyond the 512 KiB read
      // ends this catalogue, but those already copied stay.
      if (at > mo.size() || length > mo.size() - at) break;
      out.insert(out.end(), mo.begin() + static_cast<long>(at),
                 mo.begin() + static_cast<long>(at + length));
      out.push_back('\n');
    }
  }
  // The loop checks the size before appending, so the last message can overshoot; this cut may
  // split a UTF-8 character.
  if (out.size() > input_size) out.resize(input_size);
  return out;
}

}  // namespace

const std::vector<input>& inputs() {
  // The static is initialised once and not changed afterwards, so references and pointers into it
  // stay valid between calls.
  static const std::vector<input> all = [] {
    std::vector<input> made = {
        {"text", "English licence texts of this machine", licence_text()},
        {"code", "a program of this machine from byte 0x2000 on", program_bytes(0x2000)},
        {"code_start", "a program of this machine from its first byte", program_bytes(0)},
        {"tiles", "generated 4bpp tiles", testing::tiles(input_size, 3)},
        {"zero", "zero bytes", bytes(input_size, 0)},
        {"random", "random bytes", testing::noise(input_size, 4)},
        {"real_tiles", "the corpus' Game Boy, NES and SNES tiles",
         joined(in_corpus({"gfx_gb2bpp_ucity_tiles.bin", "gfx_nes2bpp_chr.bin",
                           "gfx_snes4bpp_nesdoug.bin", "gfx_snes_240p_tiles.bin"}))},
        {"real_md_tiles", "the corpus' Mega Drive tiles",
         joined(in_corpus({"gfx_md4bpp_240p_tiles.bin", "gfx_md4bpp_tmxmap_tiles.bin"}))},
        {"real_tilemaps", "the corpus' two-layer Mega Drive level, SNES and GB maps",
         joined(in_corpus({"map_md_tmxmap_level.bin", "map_snes_240p_tilemaps.bin",
                           "map_gb_ucity_screens.bin"}))},
        {"real_text", "the corpus' English game help pages",
         joined(in_corpus({"text_en_240p_nes_help.txt"}))},
        {"japanese", "Japanese messages of this machine's catalogues", japanese_text()},
        {"two_symbol", "random bytes of two values", testing::two_symbols(input_size, 5)},
        {"period_3", "a 3-byte pattern repeated", testing::periodic(input_size, 3, 6)},
        {"period_61", "a 61-byte pattern repeated", testing::periodic(input_size, 61, 7)},
        {"period_2049", "a 2049-byte pattern repeated", testing::periodic(input_size, 2049, 8)},
        {"de_bruijn_2", "every 16-bit string once, one bit a byte", testing::de_bruijn(2, 16)},
        {"de_bruijn_256", "every byte pair once", testing::de_bruijn(256, 2)},
    };
    std::vector<input> kept;
    for (input& in : made) {
      if (in.data.empty()) {
        std::fprintf(stderr, "note: no input %s (%s): its files are missing\n", in.name.c_str(),
                     in.about.c_str());
        continue;
      }
      kept.push_back(std::move(in));
    }
    return kept;
  }();
  return all;
}

// The first call may build every input. Null also results for an input that was left out because
// its files are missing.
const input* input_named(const std::string& name) {
  for (const input& in : inputs()) {
    if (in.name == name) return &in;
  }
  return nullptr;
}

}  // namespace romcodec::bench

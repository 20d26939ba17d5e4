// The finder: tries every format's decoder at every offset of a ROM at once and lists the
// blocks that look like what the format's packer writes, best first, as ready-to-run script
// lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "formats.h"

namespace romcodec {

// A set of formats: bit f stands for format_table[f].
using format_set = std::uint32_t;

struct find_options {
  format_set formats = 0;
  std::size_t min_size = 64;  // the fewest bytes a candidate must unpack to
  std::size_t top = 0;        // the most candidates listed; 0 for all
  unsigned threads = 0;       // 0: one per core
};

// The evidence of a candidate, strongest first; each is a free word on its line.
enum found_evidence : std::uint16_t {
  // The exact encoder packs the decoded bytes back into the block, and the block holds more
  // structure than chance puts together anywhere in a ROM of this size (its ops, and the
  // padding its edges meet).
  found_reencodes = 1,
  // It packs them back, but the block is so small or so loose that chance could.
  found_reencodes_weakly = 2,
  // Some op, header or terminator is one that the exact packer never writes.
  found_odd_forms = 4,
  // The header does not count the bytes the block takes.
  found_header_disagrees = 8,
  // Fewer than 4 distinct values in the output.
  found_few_values = 16,
  // One value makes up more than 90 % of the output.
  found_padding = 32,
  // The block is not smaller than its output.
  found_not_smaller = 64,
  // A pattern of up to 8 bytes repeats over more than 90 % of the output.
  found_fill = 128,
  // The block starts where blocks are put: right after another candidate or after padding
  // (up to 16 bytes of 00 or FF, at least 2 of them where no candidate ends before), or at 0.
  found_after_boundary = 256,
};

struct found_block {
  std::uint8_t format;            // index into format_table
  std::uint32_t offset;           // packed_offset
  std::uint32_t packed;           // ROM bytes the block takes, closing bytes included
  std::uint32_t unpacked;         // bytes it unpacks to
  std::uint32_t length_argument;  // doublemoon, super_ghouls: the guessed unpacked_length
  std::uint8_t score;             // 0 to 100; 100 only for found_reencodes
  std::uint16_t bits;             // the evidence of the block's structure, in bits
  std::uint16_t evidence;         // found_evidence bits
  // How plainly the block's edges meet padding, the ROM's edges and the blocks listed beside
  // it: 0 to 32.
  std::uint8_t boundary;
};

struct find_result {
  std::vector<found_block> blocks;  // best first
  // Candidates were dropped, weakest first, to stay within the memory bound.
  bool dropped_for_memory = false;
};

// The formats whose blocks carry their own end: what `all` names.
format_set formats_with_own_end();
// The formats whose lengths the finder guesses (they store none).
format_set formats_with_guessed_length();

// Reads a FORMATS word: `all`, or format names separated by commas (`all` among them too).
// False for an empty word or an unknown name, which `bad` then holds.
bool parse_format_set(const char* word, format_set& formats, std::string& bad);

// Finds the candidates of `options.formats` in `rom`, best first. Reads only rom. The same
// result for any thread count.
find_result find_blocks(byte_view rom, const find_options& options);

// The script line that decodes `block`, then its evidence as free words, without a line
// break: "decode_gb 1a2b0 found_gb_1a2b0.bin score=97 bits=120 packed=3f2 unpacked=1800
// reencodes".
std::string found_line(const found_block& block);

// Every free word a line may carry, with "=" standing for a number after it; none is a
// keyword.
std::vector<std::string> found_line_words();

}  // namespace romcodec

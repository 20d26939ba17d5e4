// The first pass of the finder, one scan per format.
//
// Algorithm. Every format but doublemoon and pipedream is a chain of ops that can be read
// one at a time: the bytes at an op's position say how long the op is and what it produces,
// whatever came before. So the positions of a stretch of the ROM form a forest, each
// position pointing at the one where the next op would start, and every start offset's
// decode walks up one path of it.
// - Streams ended by a terminator (generic, rampart, gyruss, sprite, nametable): one pass
//   from the back gives every position the end of its chain, its output and its op counts,
//   each from the position its op leads to.
// - Streams bounded by a header (gb and last_bible by a byte count, oni2 by a code count):
//   one pass from the back builds skew-binary jump pointers over the forest (each position
//   keeps its depth and one pointer up; a walk up to any depth or position takes a
//   logarithmic number of steps) with sums of output and of flaws along each path, and each
//   start walks up to where its header says the block ends.
// - super_ghouls has no end of its own: its scan follows the group chain to the last group
//   boundary that holds the closing 00 before the chain stops matching what the packer
//   writes. doublemoon has no ops at all: its scan tries mask lengths, jumping past every
//   zero that would fall into the data section, from where blocks are put and from where the
//   block before ends. pipedream is two bytes.
// A stretch is scanned with a margin of one read window behind its last start, so that every
// start sees exactly the bytes its decode would read.
#include "find_scan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs.h"
#include "search_helpers.h"

namespace romcodec::find_detail {
namespace {

constexpr std::size_t window = read_window_size;
constexpr std::uint32_t no_end = 0xFFFFFFFFu;
// Output sums saturate here: anything above max_block_size fails the decode anyway.
constexpr std::uint32_t too_much = static_cast<std::uint32_t>(max_block_size) + 1;

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
  return sum > too_much ? too_much : static_cast<std::uint32_t>(sum);
}

// One past the last byte a decode from `x` may read.
std::size_t window_end(byte_view rom, std::size_t x) {
  return x + std::min(window, rom.size - x);
}

// A stretch of ROM this long holding one value is padding or a fill: ops read inside one
// give no evidence, and chance counts skip it.
constexpr std::size_t run_length = 8;

// [from, to) lies inside a run of at least run_length equal bytes.
bool in_run(byte_view rom, std::size_t from, std::size_t to) {
  const byte v = rom.data[from];
  for (std::size_t k = from + 1; k < to; ++k)
    if (rom.data[k] != v) return false;
  std::size_t first = from, last = to;
  while (first > 0 && last - first < run_length && rom.data[first - 1] == v)
    --first;
  while (last < rom.size && last - first < run_length && rom.data[last] == v)
    ++last;
  return last - first >= run_length;
}

// How far a block from `x` may reach: `bound`, cut at the next wall; 0 when x lies in one.
std::size_t wall_bound(const scan_range& range, std::size_t x, std::size_t bound) {
  if (range.walls == nullptr) return bound;
  const wall_list& w = *range.walls;
  auto it = std::upper_bound(
      w.begin(), w.end(),
      std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(x), UINT32_MAX});
  if (it != w.begin() && std::prev(it)->second > x) return 0;
  return it != w.end() ? std::min<std::size_t>(bound, it->first) : bound;
}

bool is_padding(byte b) {
  return b == 0x00 || b == 0xFF;
}

// The head of an op of two bytes or more at `op` (see op_heads).
std::size_t op_head(const byte* op) {
  return static_cast<std::size_t>(__builtin_popcount(op[0])) * 256 + op[1];
}

// A start of a format whose lengths are guesses: where blocks are put, after padding or a
// wall, but not inside the padding (its last byte may still be a block's first). So a long
// run of padding costs one try, not one a byte.
// doublemoon and super_ghouls blocks start at the start of a page too, whatever lies before
// it; pipedream's two bytes would be read at every page.
constexpr unsigned least_start_strength = 2;
unsigned guessed_start_strength(byte_view rom, const scan_range& range, std::size_t x) {
  return placed_start_strength(rom, range.walls, x);
}
bool guessed_start(byte_view rom, const scan_range& range, std::size_t x, bool pages = true) {
  if (inside_padding(rom, x)) return false;
  const unsigned strength =
      pages ? guessed_start_strength(rom, range, x) : start_strength(rom, range.walls, x);
  return range.chained || strength >= least_start_strength;
}

// One past the last byte the scan of `range` reads.
std::size_t read_limit(byte_view rom, scan_range range) {
  return std::min(rom.size, range.last + window);
}

std::uint8_t flags_of(bool forms, bool header, bool consistent_block) {
  return static_cast<std::uint8_t>((forms ? packer_forms : 0) | (header ? header_agrees : 0) |
                                   (consistent_block && forms && header ? consistent : 0));
}

// The common byte the sprite and super_ghouls packers choose: the group's most frequent byte,
// the first one among equals.
byte packer_common_byte(const byte* group) {
  byte common = group[0];
  unsigned best = 0;
  for (unsigned j = 0; j < 8; ++j) {
    unsigned count = 0;
    for (unsigned m = 0; m < 8; ++m)
      count += group[m] == group[j];
    // Strictly more: a later byte as frequent as an earlier one does not replace it.
    if (count > best) {
      best = count;
      common = group[j];
    }
  }
  return common;
}

// Whether some `width`-byte stretch of bytes[0 .. count), starting at `from` or later, also
// starts at an earlier position, overlapping it or (with `apart`) wholly before it.
bool repeats_earlier(const byte* bytes, std::size_t count, std::size_t width, std::size_t from,
                     bool apart) {
  if (count < width + 1) return false;
  // Positions by a hash of their window; a chain through equal hashes.
  constexpr std::size_t buckets = 256;
  std::int16_t head[buckets];
  std::int16_t next[128];
  std::fill(std::begin(head), std::end(head), static_cast<std::int16_t>(-1));
  for (std::size_t j = 0; j + width <= count; ++j) {
    std::size_t h = 0;
    for (std::size_t k = 0; k < width; ++k)
      h = h * 31 + bytes[j + k];
    h %= buckets;
    if (j >= from) {
      for (std::int16_t e = head[h]; e >= 0; e = next[e]) {
        if (apart && static_cast<std::size_t>(e) + width > j) continue;
        if (std::memcmp(bytes + e, bytes + j, width) == 0) return true;
      }
    }
    next[j] = head[h];
    head[h] = static_cast<std::int16_t>(j);
  }
  return false;
}

// --- Streams ended by a terminator ----------------------------------------------------------

// What a chain format's op at one position is, read on its own.
enum class op_kind : std::uint8_t { literal, run, other, end, invalid };

struct stream_op {
  op_kind kind = op_kind::invalid;
  unsigned op_class = 0;        // which weight its evidence takes
  std::uint32_t next = 0;       // where the next op starts
  std::uint32_t produced = 0;   // bytes the op appends
  bool form = false;            // the exact packer writes this op
  bool fits = false;            // as the exact packer would write it, on its own
  bool reference = false;       // a copy of earlier output
  std::uint32_t copy_need = 0;  // generic copy: its source position + 1, which the output
                                // must have reached
  std::uint32_t literal_length = 0;
  const byte* literal_bytes = nullptr;
  byte first[2] = {0, 0};  // its first output bytes, where it holds them
  unsigned first_count = 0;
  byte last[2] = {0, 0};  // a literal's last two bytes
  byte run_value = 0;
  bool run_capped = false;  // a run as long as the packer's runs go
};

// What the op at a position leads to: the summary its predecessor's checks need.
struct chain_head {
  op_kind kind;
  byte first[2];
  unsigned first_count;
  std::uint32_t remaining = 0;  // output from it to the terminator (saturated)
};

// generic: see decode_generic.
constexpr std::size_t generic_max_literal = 127;

bool read_generic(byte_view rom, std::size_t i, std::size_t limit, stream_op& op) {
  const byte* s = rom.data;
  const byte b = s[i];
  if (b == 0x00) {
    op.kind = op_kind::end;
    op.next = static_cast<std::uint32_t>(i + 1);
    op.form = op.fits = true;
    return true;
  }
  if (b < 0x80) {
    if (b > limit - i - 1) return false;
    op.kind = op_kind::literal;
    op.next = static_cast<std::uint32_t>(i + 1 + b);
    op.produced = b;
    op.form = op.fits = true;
    op.literal_length = b;
    op.literal_bytes = s + i + 1;
    op.first[0] = s[i + 1];
    op.first[1] = b >= 2 ? s[i + 2] : 0;
    op.first_count = b >= 2 ? 2 : 1;
    return true;
  }
  if (limit - i < 2) return false;
  const std::uint32_t count = (b & 3u) * 256u + s[i + 1];
  const unsigned kind = (b >> 2) & 0x1Fu;
  op.kind = op_kind::other;
  if (kind == 31) {
    if (limit - i < 4) return false;
    const std::uint32_t from = s[i + 2] | static_cast<std::uint32_t>(s[i + 3]) << 8;
    if (from > max_block_size - count) return false;
    op.next = static_cast<std::uint32_t>(i + 4);
    op.op_class = 3;
    op.produced = count;
    op.reference = true;
    op.copy_need = from + 1;
    op.form = count >= 1;
    op.fits = count >= 5;
    return true;
  }
  if (kind == 0) {
    if (limit - i < 3) return false;
    op.kind = op_kind::run;
    op.op_class = 1;
    op.next = static_cast<std::uint32_t>(i + 3);
    op.produced = count;
    op.form = count >= 1;
    op.fits = count >= 4;
    op.run_value = s[i + 2];
    op.run_capped = count == 1023;
    op.first[0] = op.first[1] = s[i + 2];
    op.first_count = count >= 2 ? 2 : count;
    return true;
  }
  op.op_class = 2;
  // A pattern run of count 0 reads no pattern: the next op starts at its first byte.
  if (count == 0) {
    op.next = static_cast<std::uint32_t>(i + 2);
    return true;
  }
  const std::size_t width = 2 * kind;
  if (width > limit - i - 2) return false;
  op.next = static_cast<std::uint32_t>(i + 2 + width);
  op.produced = count * static_cast<std::uint32_t>(width);
  op.first[0] = s[i + 2];
  op.first[1] = s[i + 3];
  op.first_count = 2;
  op.form = kind <= 2;
  op.fits = (kind == 1 && count >= 5) || (kind == 2 && count >= 7);
  return true;
}

// Whether a literal run that ends a generic block is one the packer writes: at each position
// a byte run of 4 (which never takes the block's last byte) or a copy of 5 would have been
// taken there, or, where the copy for the next byte is longer, a little further on, still
// inside the run, since copies cannot grow past the block's end.
bool generic_last_literal_fits(const byte* bytes, std::size_t count) {
  for (std::size_t j = 0; j + 4 < count; ++j) {
    if (bytes[j] == bytes[j + 1] && bytes[j] == bytes[j + 2] && bytes[j] == bytes[j + 3])
      return false;
  }
  return !repeats_earlier(bytes, count, 5, 1, false);
}

// A literal run shorter than the longest is cut only by another op or the end. A byte run
// shorter than the longest ends where its byte does, or before the block's last byte, which
// a byte run never takes.
bool generic_pair_fits(const stream_op& op, const chain_head& next) {
  if (op.kind == op_kind::literal) {
    if (op.literal_length < generic_max_literal && next.kind == op_kind::literal) return false;
    // A literal run that ends the block holds nothing the packer would have taken another way:
    // four equal bytes before its last byte, or five bytes it already holds.
    if (next.kind == op_kind::end)
      return generic_last_literal_fits(op.literal_bytes, op.literal_length);
    return true;
  }
  if (op.kind == op_kind::run && !op.run_capped && next.first_count > 0 && next.remaining > 1) {
    return next.first[0] != op.run_value;
  }
  return true;
}

// rampart and gyruss: see decode_run_stream.
struct run_dialect {
  bool gyruss;
  unsigned max_run;  // the packer's longest run
};
constexpr unsigned max_run_literal = 126;
constexpr byte run_stream_end = 0xFF;

bool read_run_stream(byte_view rom, std::size_t i, std::size_t limit, run_dialect dialect,
                     stream_op& op) {
  const byte* s = rom.data;
  const byte b = s[i];
  if (b == run_stream_end) {
    op.kind = op_kind::end;
    op.next = static_cast<std::uint32_t>(i + 1);
    op.form = op.fits = true;
    return true;
  }
  if (dialect.gyruss && b == 0x7F) {
    if (limit - i < 4) return false;
    op.kind = op_kind::other;
    op.op_class = 2;
    op.next = static_cast<std::uint32_t>(i + 4);
    return true;
  }
  if (b >= 0x80) {
    const std::size_t length = (!dialect.gyruss && b == 0x80) ? 256 : b - 0x80u;
    if (length > limit - i - 1) return false;
    op.kind = op_kind::literal;
    op.next = static_cast<std::uint32_t>(i + 1 + length);
    op.produced = static_cast<std::uint32_t>(length);
    op.literal_length = op.produced;
    op.form = length >= 1 && length <= max_run_literal;
    // No three equal bytes in a row inside: the packer would have made them a run.
    bool fits = op.form;
    for (std::size_t k = 2; fits && k < length; ++k) {
      fits = !(s[i + 1 + k] == s[i + k] && s[i + k] == s[i + k - 1]);
    }
    op.fits = fits;
    if (length >= 1) {
      op.first[0] = s[i + 1];
      op.first[1] = length >= 2 ? s[i + 2] : 0;
      op.first_count = length >= 2 ? 2 : 1;
      op.last[0] = length >= 2 ? s[i + length - 1] : 0;
      op.last[1] = s[i + length];
    }
    return true;
  }
  if (limit - i < 2) return false;
  op.kind = op_kind::run;
  op.op_class = 1;
  op.next = static_cast<std::uint32_t>(i + 2);
  op.produced = b;
  op.run_value = s[i + 1];
  op.run_capped = b == dialect.max_run;
  op.form = op.fits = b >= 3 && b <= dialect.max_run;
  op.first[0] = op.first[1] = s[i + 1];
  op.first_count = b >= 2 ? 2 : b;
  return true;
}

bool run_stream_pair_fits(const stream_op& op, const chain_head& next) {
  if (op.kind == op_kind::run) {
    // A run ends where its byte ends, unless it is as long as the packer's runs go.
    return op.run_capped || next.first_count == 0 || next.first[0] != op.run_value;
  }
  if (op.kind != op_kind::literal) return true;
  // The packer cuts a literal only at its longest, before a run or at the end.
  if (op.literal_length < max_run_literal && next.kind == op_kind::literal) return false;
  // No run of three may start among its last two bytes either.
  if (next.first_count >= 1 && op.literal_length >= 2 && op.last[0] == op.last[1] &&
      op.last[1] == next.first[0]) {
    return false;
  }
  return !(next.first_count >= 2 && op.last[1] == next.first[0] && next.first[0] == next.first[1]);
}

// sprite: see decode_sprite. A group's literal bytes follow its mask's 0 bits.
constexpr std::size_t group_size = 8;

bool read_group(byte_view rom, std::size_t i, std::size_t limit, bool literal_on_1, byte* out,
                stream_op& op) {
  const byte* s = rom.data;
  const byte mask = s[i];
  if (limit - i < 2) return false;
  const byte common = s[i + 1];
  std::size_t next = i + 2;
  bool literal_is_common = false;
  bool common_used = false;
  for (unsigned k = 0; k < group_size; ++k) {
    const bool bit = (mask >> (7 - k)) & 1u;
    if (bit != literal_on_1) {
      out[k] = common;
      common_used = true;
      continue;
    }
    if (next >= limit) return false;
    out[k] = s[next++];
    literal_is_common |= out[k] == common;
  }
  op.kind = op_kind::other;
  op.next = static_cast<std::uint32_t>(next);
  op.produced = group_size;
  op.form = common_used && !literal_is_common;
  op.fits = op.form && packer_common_byte(out) == common;
  return true;
}

bool read_sprite(byte_view rom, std::size_t i, std::size_t limit, stream_op& op) {
  if (rom.data[i] == 0x00) {
    op.kind = op_kind::end;
    op.next = static_cast<std::uint32_t>(i + 1);
    op.form = op.fits = true;
    return true;
  }
  byte group[group_size];
  return read_group(rom, i, limit, false, group, op);
}

// nametable: see decode_nametable. A row fits when packing its 32 bytes again gives its bytes.
constexpr std::size_t row_size = 32;
constexpr byte nametable_end = 0xFF;
constexpr unsigned most_fill_pairs = 8;

bool read_nametable(byte_view rom, std::size_t i, std::size_t limit, stream_op& op) {
  const byte* s = rom.data;
  const byte count = s[i];
  if (count >= 0x80) {
    op.kind = op_kind::end;
    op.next = static_cast<std::uint32_t>(i + 1);
    op.form = op.fits = count == nametable_end;
    return true;
  }
  std::size_t next = i + 1;
  if (4 * std::size_t{count} > limit - next) return false;
  // More pairs than the packer writes: only the bytes the row takes matter.
  if (count > most_fill_pairs) {
    // Two pairs a load: the masks sit in the low halves of its two 32-bit words.
    std::uint64_t masks = 0;
    for (unsigned p = 0; p + 2 <= count; p += 2)
      masks |= load_le<std::uint64_t>(s + next + 4 * p);
    if (count % 2 != 0) masks |= s[next + 4 * (count - 1)] | s[next + 4 * (count - 1) + 1] << 8;
    const unsigned covered = static_cast<unsigned>((masks | masks >> 32) & 0xFFFFu);
    next += 4 * std::size_t{count} + 2 * static_cast<std::size_t>(16 - __builtin_popcount(covered));
    if (next > limit) return false;
    op.kind = op_kind::other;
    op.next = static_cast<std::uint32_t>(next);
    op.produced = row_size;
    return true;
  }
  byte row[row_size];
  std::uint16_t covered = 0;
  bool overlapping = false;
  bool single = false;
  for (unsigned p = 0; p < count; ++p) {
    const std::uint16_t mask = static_cast<std::uint16_t>(s[next] | s[next + 1] << 8);
    for (unsigned e = 0; e < 16; ++e) {
      if (mask & (0x8000u >> e)) {
        row[2 * e] = s[next + 2];
        row[2 * e + 1] = s[next + 3];
      }
    }
    overlapping |= (covered & mask) != 0;
    single |= (mask & (mask - 1)) == 0;
    covered |= mask;
    next += 4;
  }
  for (unsigned e = 0; e < 16; ++e) {
    if (covered & (0x8000u >> e)) continue;
    if (limit - next < 2) return false;
    row[2 * e] = s[next];
    row[2 * e + 1] = s[next + 1];
    next += 2;
  }
  op.kind = op_kind::other;
  op.next = static_cast<std::uint32_t>(next);
  op.produced = row_size;
  op.form = count <= most_fill_pairs && !overlapping && !single;
  if (op.form && count == 0) {
    // No fill pair: the packer wrote one for any value that occurs twice.
    bool distinct = true;
    for (unsigned e = 1; distinct && e < 16; ++e) {
      for (unsigned f = 0; distinct && f < e; ++f)
        distinct = row[2 * e] != row[2 * f] || row[2 * e + 1] != row[2 * f + 1];
    }
    op.fits = distinct;
  } else if (op.form) {
    byte packed[row_size + 2 + 4 * most_fill_pairs];
    const encode_result again =
        encode_nametable(byte_view{row, row_size}, byte_span{packed, sizeof packed});
    const std::size_t length = next - i;
    op.fits = again.status == codec_status::ok && again.packed_size == length + 1 &&
              std::memcmp(packed, s + i, length) == 0;
  }
  return true;
}

// The memo of a terminated stream, one entry per position from range.first to the limit.
struct terminated_memo {
  std::uint32_t* end;       // one past the terminator, or no_end
  std::uint32_t* out;       // output from here to the terminator, saturated
  std::uint32_t* ops;       // ops from here to the terminator
  std::uint32_t* evidence;  // sixteenths of a bit from the fitting ops from here on
  std::uint32_t* need;   // generic: the most any copy on the chain needs of the output (see below)
  std::uint32_t* head;   // flags, the op's kind and its first output bytes
  std::uint32_t* next;   // where the op leads, or no_end
  std::uint32_t* ahead;  // fitting ops before it along the deepest chain that reaches it
};

constexpr unsigned words_per_terminated_node = 8;
// A consistent start with this many fitting ops before it on some consistent chain is a tail
// of that chain's block; the tails nearer the front are kept, for a front that may be filler,
// and so are those right after the terminator where it is a byte that ops seldom begin with
// (`tail_after`, or -1).
constexpr std::uint32_t deepest_tail = 16;

// head packing: bits 0-7 fact flags of the chain, 8-10 op kind, 11-12 first_count,
// 16-31 the first two output bytes.
std::uint32_t pack_head(std::uint8_t flags, const chain_head& h) {
  return flags | static_cast<std::uint32_t>(h.kind) << 8 |
         static_cast<std::uint32_t>(h.first_count) << 11 |
         static_cast<std::uint32_t>(h.first[0]) << 16 |
         static_cast<std::uint32_t>(h.first[1]) << 24;
}

chain_head unpack_head(std::uint32_t packed) {
  chain_head h;
  h.kind = static_cast<op_kind>((packed >> 8) & 7u);
  h.first_count = (packed >> 11) & 3u;
  h.first[0] = static_cast<byte>(packed >> 16);
  h.first[1] = static_cast<byte>(packed >> 24);
  return h;
}

template <class reader, class pair_check>
void scan_terminated(byte_view rom, scan_range range, std::size_t min_size,
                     const evidence_weights& weights, scan_memory& memory, fact_sink& sink,
                     reader read, pair_check pair_fits, int tail_after) {
  const std::size_t base = range.first;
  const std::size_t limit = read_limit(rom, range);
  const std::size_t nodes = limit - base;
  std::uint32_t* words = memory.words(nodes * words_per_terminated_node);
  terminated_memo m{words,
                    words + nodes,
                    words + 2 * nodes,
                    words + 3 * nodes,
                    words + 4 * nodes,
                    words + 5 * nodes,
                    words + 6 * nodes,
                    words + 7 * nodes};
  for (std::size_t i = limit; i-- > base;) {
    const std::size_t at = i - base;
    m.end[at] = no_end;
    m.next[at] = no_end;
    m.ahead[at] = 0;
    stream_op op;
    if (!read(rom, i, limit, op)) continue;
    if (op.kind == op_kind::end) {
      m.end[at] = op.next;
      m.out[at] = m.ops[at] = m.evidence[at] = m.need[at] = 0;
      m.head[at] = pack_head(flags_of(op.form, true, op.fits), chain_head{op_kind::end, {0, 0}, 0});
      continue;
    }
    const std::size_t j = op.next;
    if (j >= limit) continue;
    const std::size_t jat = j - base;
    // No start at or before i can use an end further than a window away.
    if (m.end[jat] == no_end || m.end[jat] - i > window) continue;
    m.next[at] = static_cast<std::uint32_t>(j);
    chain_head next = unpack_head(m.head[jat]);
    next.remaining = m.out[jat];
    const std::uint8_t next_flags = static_cast<std::uint8_t>(m.head[jat]);
    m.end[at] = m.end[jat];
    m.out[at] = saturating_add(op.produced, m.out[jat]);
    m.ops[at] = m.ops[jat] + 1;
    // A copy at k needs its source below the output it starts at, which from a start x is
    // out[x] - out[k]: source + 1 + out[k] <= out[x]. The chain keeps the largest left side.
    m.need[at] = op.copy_need == 0 ? m.need[jat]
                                   : std::max(m.need[jat], saturating_add(op.copy_need, m.out[at]));
    const bool forms = op.form && (next_flags & packer_forms);
    const bool own_fit = op.fits && pair_fits(op, next);
    const bool fits = own_fit && (next_flags & consistent);
    std::uint32_t weight = 0;
    if (own_fit && !in_run(rom, i, op.next)) {
      weight = weights.by_head != nullptr ? weights.by_head[op_head(rom.data + i)]
                                          : weights.op[op.op_class];
    }
    m.evidence[at] = m.evidence[jat] + weight;
    // The chain's first output bytes: the op's own, and where it produces just one, the
    // next op's first; an op that produces nothing passes on the next op's. A copy's bytes
    // are not known.
    chain_head here{op.kind, {op.first[0], op.first[1]}, op.first_count};
    if (op.produced == 0) {
      here = chain_head{op.kind, {next.first[0], next.first[1]}, next.first_count};
    } else if (op.produced == 1 && op.first_count == 1 && next.first_count > 0) {
      here.first[1] = next.first[0];
      here.first_count = 2;
    }
    m.head[at] = pack_head(flags_of(forms, true, fits), here);
  }
  // How deep each position lies in consistent chains, counting no op read inside a run. Only
  // the starts' depths are read, and an op leads forward: the margin past them adds nothing.
  for (std::size_t i = base; i < range.last; ++i) {
    const std::size_t at = i - base;
    if (m.next[at] == no_end || !(m.head[at] & consistent)) continue;
    const std::size_t jat = m.next[at] - base;
    const std::uint32_t step = in_run(rom, i, m.next[at]) ? 0 : 1;
    m.ahead[jat] = std::max(m.ahead[jat], m.ahead[at] + step);
  }
  for (std::size_t x = range.first; x < range.last; ++x) {
    const std::size_t at = x - base;
    if (m.end[at] == no_end || m.end[at] > window_end(rom, x)) continue;
    if (m.out[at] > max_block_size || m.out[at] < min_size) continue;
    std::uint8_t flags = static_cast<std::uint8_t>(m.head[at]);
    // A tail right after the format's terminator byte may be a block of its own after
    // another block, which a parse from further back ran through.
    const bool after_terminator = tail_after >= 0 && x > 0 && rom.data[x - 1] == tail_after;
    if ((flags & consistent) && m.ahead[at] > deepest_tail && !after_terminator) continue;
    if (m.need[at] > m.out[at]) flags &= static_cast<std::uint8_t>(~(packer_forms | consistent));
    const std::uint32_t consumed = m.end[at] - static_cast<std::uint32_t>(x);
    sink.take(start_facts{static_cast<std::uint32_t>(x), consumed, consumed, m.out[at], 0,
                          m.ops[at], m.evidence[at] + weights.end, flags});
  }
}

// --- Streams bounded by a header ------------------------------------------------------------

// The ops of gb and last_bible, read on their own.
struct counted_op {
  std::uint32_t next;
  std::uint32_t produced;
  bool form;
  unsigned op_class;
  // How many bytes must have been produced before the op: a gb copy's distance, a last_bible
  // back-reference's distance less its length plus one; 0 for any other op.
  std::uint32_t distance;
  bool fits = true;  // as the exact packer would write it, on its own
};

bool read_gb_op(byte_view rom, std::size_t i, counted_op& op) {
  const byte b = rom.data[i];
  if (b < 0x80) {
    op = counted_op{static_cast<std::uint32_t>(i + 1 + b), b, b != 0, 0, 0};
    return true;
  }
  if (rom.size - i < 2) return false;
  const std::uint32_t length = b - 0x80u;
  const std::uint32_t distance = rom.data[i + 1];
  op = counted_op{static_cast<std::uint32_t>(i + 2), length, length >= 2 && distance >= 1, 1,
                  length > 0 ? distance : 0};
  return true;
}

// A gb literal shorter than the longest is cut only by a copy or the closing empty literal.
bool gb_pair_fits(byte_view rom, std::size_t k, std::size_t parent) {
  const byte a = rom.data[k];
  const byte b = rom.data[parent];
  return !(a >= 1 && a < 127 && b >= 1 && b < 0x80);
}

constexpr unsigned last_bible_max_literal = 64;

constexpr unsigned last_bible_max_copies = 2049;

// A pattern of `size` bytes that repeats a shorter one: the packer would take the shorter
// pattern, which covers the same bytes with more saved, unless that needs more copies than
// one op holds.
bool shorter_pattern(const byte* pattern, std::size_t size, std::uint32_t copies) {
  for (std::size_t p = 1; p < size; ++p) {
    if (size % p != 0 || copies * (size / p) > last_bible_max_copies) continue;
    bool repeats = true;
    for (std::size_t k = p; repeats && k < size; ++k)
      repeats = pattern[k] == pattern[k - p];
    if (repeats) return true;
  }
  return false;
}

// Whether the packer could have emitted these literal bytes as a run: no position may start a
// repeat it would take, of two copies at the run's first byte and three further in.
bool literal_run_fits(const byte* bytes, std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t least = j == 0 ? 2 : 3;
    for (std::size_t size = 1; size <= 4 && least * size <= count - j; ++size) {
      bool repeats = true;
      for (std::size_t k = size; repeats && k < least * size; ++k)
        repeats = bytes[j + k] == bytes[j + k - size];
      if (repeats) return false;
    }
  }
  return true;
}

bool read_last_bible_op(byte_view rom, std::size_t i, counted_op& op) {
  const byte* s = rom.data;
  const byte b = s[i];
  const std::size_t left = rom.size - i - 1;
  if (b >= 0xC0) {
    const std::size_t size = ((b >> 3) & 3u) + 1;
    std::uint32_t copies = (b & 7u) + 2;
    std::size_t head = 1;
    if (b >= 0xE0) {
      if (left < 1) return false;
      copies = (static_cast<std::uint32_t>(b & 7u) << 8 | s[i + 1]) + 2;
      head = 2;
    }
    // The long form only for more copies than the short one holds.
    op = counted_op{static_cast<std::uint32_t>(i + head + size),
                    copies * static_cast<std::uint32_t>(size), b < 0xE0 || copies > 9,
                    b < 0xE0 ? 2u : 3u, 0};
    if (head + size <= left + 1) op.fits = !shorter_pattern(s + i + head, size, copies);
    return true;
  }
  if (b >= 0x80) {
    const std::uint32_t count = (b & 0x3Fu) + 1;
    op = counted_op{static_cast<std::uint32_t>(i + 1 + count), count, true, 0, 0};
    // Past its first byte, a literal byte never starts three bytes the ring already holds:
    // the packer would take them as a back-reference.
    if (count <= left) {
      op.fits =
          literal_run_fits(s + i + 1, count) && !repeats_earlier(s + i + 1, count, 3, 1, true);
    }
    return true;
  }
  if (left < 1) return false;
  // A back-reference that reads only slots from before the block's start reads zeros, which
  // the packer takes as a repeat: it needs D - length + 1 bytes produced before it.
  const std::uint32_t length = (s[i + 1] & 0x0Fu) + 2u;
  std::uint32_t distance = static_cast<std::uint32_t>(b) << 4 | s[i + 1] >> 4;
  if (distance == 0) distance = 2048;
  op = counted_op{static_cast<std::uint32_t>(i + 2), length, true, 1,
                  distance >= length ? distance - length + 1 : 0};
  return true;
}

// The first output bytes of the last_bible op at `i` where its own bytes give them (not a
// back-reference, which reads the ring): how many, at most 4.
std::size_t last_bible_first_bytes(byte_view rom, std::size_t i, byte* out) {
  const byte* s = rom.data;
  const byte b = s[i];
  if (b < 0x80) return 0;
  std::size_t from = i + 1, count = 0;
  if (b >= 0xC0) {
    const std::size_t size = ((b >> 3) & 3u) + 1;
    from = i + (b >= 0xE0 ? 2 : 1);
    for (count = 0; count < 4 && from + count % size < rom.size; ++count)
      out[count] = s[from + count % size];
    return count;
  }
  const std::size_t length = (b & 0x3Fu) + 1;
  for (count = 0; count < 4 && count < length && from + count < rom.size; ++count)
    out[count] = s[from + count];
  return count;
}

// After a literal run shorter than the longest, the packer's next op is no literal and covers
// at least three bytes. A repeat ends where its pattern stops repeating, unless it holds as
// many copies as an op can. The op at k lies inside the ROM and parent < rom.size; reads
// nothing outside the ROM.
bool last_bible_pair_fits(byte_view rom, std::size_t k, std::size_t parent) {
  const byte a = rom.data[k];
  if (a >= 0xC0) {
    const std::size_t size = ((a >> 3) & 3u) + 1;
    const std::size_t head = a >= 0xE0 ? 2 : 1;
    const std::uint32_t copies =
        a >= 0xE0 ? (static_cast<std::uint32_t>(a & 7u) << 8 | rom.data[k + 1]) + 2 : (a & 7u) + 2;
    if (copies >= last_bible_max_copies) return true;
    byte next[4];
    const std::size_t known = last_bible_first_bytes(rom, parent, next);
    if (known < size) return true;
    return std::memcmp(next, rom.data + k + head, size) != 0;
  }
  if (a < 0x80 || (a & 0x3Fu) + 1 >= last_bible_max_literal) return true;
  const byte b = rom.data[parent];
  if (b >= 0x80 && b < 0xC0) return false;
  if (b >= 0xE0) return true;
  if (b >= 0xC0) return (b & 7u) + 2 >= 3;
  // A back-reference's length is in its second byte; one cut off by the ROM's end decodes
  // nowhere, so it decides nothing.
  if (rom.size - parent < 2) return true;
  return (rom.data[parent + 1] & 0x0Fu) + 2 >= 3;
}

enum class counted_format { gb, last_bible };

constexpr unsigned words_per_counted_node = 8;
constexpr std::uint32_t overrun_bit = 0x80000000u;
constexpr std::uint32_t low_half = 0xFFFFu;

// The difference of two 16-bit prefix counts held in the low or high half of a word.
std::uint32_t half_difference(std::uint32_t a, std::uint32_t b, unsigned shift) {
  return ((a >> shift) - (b >> shift)) & low_half;
}

// One op position of the counted scan's memo. Its edges point to the position after the op,
// so the memo is a forest over positions, with skew-binary jump pointers that let a walk from
// a block's first op reach the op that its header's count ends in within a logarithmic
// number of steps. The fields a step reads lie together.
struct counted_node {
  std::uint32_t parent;
  std::uint32_t jump;
  std::uint32_t depth;
  std::uint32_t out;       // output from here to the root
  std::uint32_t reach;     // gb: the most a copy on [node, jump) needs
  std::uint32_t own;       // gb: what the node's own copy needs; overrun_bit where its op runs
                           // past the memo
  std::uint32_t counts;    // to the root: ops the packer never writes (low half), ops that
                           // misfit the op after them (high half)
  std::uint32_t evidence;  // to the root: sixteenths of a bit from the ops that fit
};
static_assert(sizeof(counted_node) == words_per_counted_node * sizeof(std::uint32_t),
              "the memory plan counts eight words a node");

void scan_counted(byte_view rom, scan_range range, std::size_t min_size,
                  const evidence_weights& weights, scan_memory& memory, fact_sink& sink,
                  counted_format format) {
  constexpr std::size_t header_size = 2;
  const bool gb = format == counted_format::gb;
  const std::size_t base = range.first;
  const std::size_t limit = read_limit(rom, range);
  if (limit - base <= header_size) return;
  // Nodes base .. limit - 1 are op positions; node limit is the root.
  const std::size_t nodes = limit - base + 1;
  counted_node* node =
      reinterpret_cast<counted_node*>(memory.words(nodes * words_per_counted_node));
  const std::uint32_t root = static_cast<std::uint32_t>(limit - base);
  node[root] = counted_node{root, root, 0, 0, 0, 0, 0, 0};
  const byte_view limited{rom.data, limit};
  for (std::size_t i = limit; i-- > base;) {
    const std::uint32_t at = static_cast<std::uint32_t>(i - base);
    counted_op op{};
    const bool read = gb ? read_gb_op(limited, i, op) : read_last_bible_op(limited, i, op);
    const bool past = !read || op.next > limit;
    const std::uint32_t parent = past ? root : op.next - static_cast<std::uint32_t>(base);
    const counted_node& up = node[parent];
    counted_node& n = node[at];
    n.parent = parent;
    n.depth = up.depth + 1;
    const std::uint32_t j = up.jump;
    n.jump = up.depth - node[j].depth == node[j].depth - node[node[j].jump].depth ? node[j].jump
                                                                                  : parent;
    n.out = op.produced + up.out;
    bool pair = op.fits;
    if (!past && parent != root) {
      pair = pair && (gb ? gb_pair_fits(rom, i, op.next) : last_bible_pair_fits(rom, i, op.next));
    }
    n.counts = (((up.counts & low_half) + !op.form) & low_half) |
               ((((up.counts >> 16) + !pair) & low_half) << 16);
    n.evidence =
        up.evidence +
        (op.form && pair && !past && !in_run(rom, i, op.next) ? weights.op[op.op_class] : 0);
    // A gb copy reaching d bytes back needs out[start] - out[at] >= d, that is out[at] + d at
    // most out[start].
    const std::uint32_t need = op.distance > 0 ? n.out + op.distance : 0;
    n.own = need | (past ? overrun_bit : 0);
    n.reach = n.jump == parent ? need : std::max({need, up.reach, node[up.jump].reach});
  }
  for (std::size_t x = range.first; x < range.last; ++x) {
    if (x + header_size >= limit) break;
    const std::size_t end_bound = window_end(rom, x);
    const std::uint32_t count = gb ? static_cast<std::uint32_t>(rom.data[x] << 8 | rom.data[x + 1])
                                   : static_cast<std::uint32_t>(rom.data[x] | rom.data[x + 1] << 8);
    const std::size_t target = x + header_size + count;
    if (target > end_bound) continue;
    // Walk up from the first op to the first position at or past the target. A jump is taken
    // only when it stays below the target, so the last move is a step from the block's last op.
    const std::uint32_t start = static_cast<std::uint32_t>(x + header_size - base);
    const std::uint32_t t = static_cast<std::uint32_t>(target - base);
    std::uint32_t v = start;
    std::uint32_t need = 0;
    std::uint32_t last_op = root;
    while (v < t) {
      const counted_node& n = node[v];
      if (n.jump < t) {
        need = std::max(need, n.reach);
        v = n.jump;
      } else {
        need = std::max(need, n.own & ~overrun_bit);
        last_op = v;
        v = n.parent;
      }
    }
    if (last_op != root && (node[last_op].own & overrun_bit)) continue;
    const std::size_t end = v + base;
    if (end > end_bound) continue;
    const std::uint32_t produced = node[start].out - node[v].out;
    if (produced > max_block_size || produced < min_size) continue;
    // A gb copy from before the first byte produced is malformed; a last_bible back-reference
    // reading only from before it is one the packer never writes.
    if (gb && need > node[start].out) continue;
    const std::uint32_t flaws = half_difference(node[start].counts, node[v].counts, 0);
    std::uint32_t misfits = half_difference(node[start].counts, node[v].counts, 16);
    if (!gb && need > node[start].out) ++misfits;
    // last_bible: the ring holds only zeros at the start, and the packer takes a run of
    // zeros as a repeat rather than a back-reference, so no block of its begins with one.
    if (!gb && start != v && rom.data[start + base] < 0x80) ++misfits;
    bool forms = flaws == 0;
    if (last_op != root) {
      // The last op's fit with the op after the block says nothing about the block.
      const std::size_t k = last_op + base;
      const std::size_t after = node[last_op].parent + base;
      counted_op last{};
      if (gb ? read_gb_op(limited, k, last) : read_last_bible_op(limited, k, last)) {
        const bool pair_after = after >= limit || (gb ? gb_pair_fits(rom, k, after)
                                                      : last_bible_pair_fits(rom, k, after));
        misfits = misfits - !(last.fits && pair_after) + !last.fits;
      }
      // gb: the packer closes every block with an empty literal, and writes no other one.
      if (gb) forms = flaws == 1 && rom.data[k] == 0x00;
    } else if (gb) {
      forms = false;  // no op at all, so no closing empty literal
    }
    const std::uint32_t consumed = static_cast<std::uint32_t>(end - x);
    sink.take(start_facts{static_cast<std::uint32_t>(x), consumed, consumed, produced, 0,
                          node[start].depth - node[v].depth,
                          node[start].evidence - node[v].evidence + weights.end,
                          flags_of(forms, end == target, misfits == 0)});
  }
}

// oni2: codes of 1 bit (a repeat) or 5 bits (0, then the code) from the byte after the header.
// Every offset decodes, so the scan lists only blocks the packer could have written: a first
// code that is a literal, no literal equal to the literal before it, zero pad bits, and a
// header of twice a whole number of byte pairs. Per bit position, from the back: how many
// codes to the first literal, its value, and how many codes to the first literal that equals
// the one before it; a start is consistent when that lies past its codes, and only then is
// its chain walked to its end. The counts saturate: a count held as far may be less, which
// costs a walk, never a start.
constexpr unsigned bytes_per_oni2_node = 4;
constexpr std::uint16_t far_codes = 0xFFFF;
// Codes to the first literal are held in a byte: a literal more than this far away is far.
constexpr byte far_literal = 0xFF;

unsigned bit_at(const byte* s, std::size_t bit) {
  return (s[bit >> 3] >> (7 - (bit & 7))) & 1u;
}

// The 4 bits after `bit`, first bit highest; reads the byte after only where they reach it.
unsigned code_value(const byte* s, std::size_t bit) {
  const std::size_t first = bit + 1;
  const unsigned shift = first & 7;  // of the code's first bit in its byte, from the top
  unsigned window = static_cast<unsigned>(s[first >> 3]) << 8;
  if (shift > 4) window |= s[(first >> 3) + 1];
  return (window >> (12 - shift)) & 0xFu;
}

std::uint16_t one_more(std::uint16_t codes) {
  return codes == far_codes ? far_codes : static_cast<std::uint16_t>(codes + 1);
}

byte one_more_to_literal(byte codes) {
  return codes == far_literal ? far_literal : static_cast<byte>(codes + 1);
}

// The codes to a literal as far as a repeat is: a far literal makes a far repeat.
std::uint16_t repeat_codes(byte codes) {
  return codes == far_literal ? far_codes : static_cast<std::uint16_t>(codes);
}

void scan_oni2(byte_view rom, scan_range range, std::size_t min_size,
               const evidence_weights& weights, scan_memory& memory, fact_sink& sink) {
  constexpr std::size_t header_size = 2;
  const std::size_t base = range.first;
  const std::size_t limit = read_limit(rom, range);
  if (limit - base <= header_size) return;
  const std::size_t bit_base = 8 * base;
  const std::size_t bit_limit = 8 * limit;
  const std::size_t nodes = bit_limit - bit_base + 1;
  std::uint32_t* words = memory.words((nodes * bytes_per_oni2_node + 3) / 4);
  // Codes to the first literal equal to the one before it, codes to the first literal, and
  // that literal's value.
  auto* to_repeat = reinterpret_cast<std::uint16_t*>(words);
  byte* to_literal = reinterpret_cast<byte*>(to_repeat + nodes);
  byte* literal_value = to_literal + nodes;
  const std::size_t last = nodes - 1;
  to_repeat[last] = far_codes;
  to_literal[last] = far_literal;
  literal_value[last] = 0xFF;
  const byte* s = rom.data;
  for (std::size_t bit = bit_limit; bit-- > bit_base;) {
    const std::size_t at = bit - bit_base;
    const bool literal = bit_at(s, bit) == 0;
    const std::size_t next = bit + (literal ? 5 : 1);
    if (next > bit_limit) {
      to_repeat[at] = far_codes;
      to_literal[at] = far_literal;
      literal_value[at] = 0xFF;
      continue;
    }
    const std::size_t parent = next - bit_base;
    if (!literal) {
      to_literal[at] = one_more_to_literal(to_literal[parent]);
      literal_value[at] = literal_value[parent];
      to_repeat[at] = one_more(to_repeat[parent]);
      continue;
    }
    const byte value = static_cast<byte>(code_value(s, bit));
    to_literal[at] = 0;
    literal_value[at] = value;
    to_repeat[at] = literal_value[parent] == value ? one_more(repeat_codes(to_literal[parent]))
                                                   : one_more(to_repeat[parent]);
  }
  for (std::size_t x = range.first; x < range.last; ++x) {
    if (x + header_size >= limit) break;
    const std::uint32_t header = s[x] | s[x + 1] << 8;
    // The decoder takes a pair for every two codes the header counts; the packer writes
    // twice the byte count, for whole byte pairs.
    const std::uint32_t pairs = header / 4;
    if (header % 4 != 0 || pairs == 0) continue;
    const std::uint32_t produced = 2 * pairs;
    if (produced < min_size) continue;
    const std::uint32_t codes = 4 * pairs;
    const std::size_t first = 8 * (x + header_size);
    const std::size_t at = first - bit_base;
    if (bit_at(s, first) != 0 || to_repeat[at] < codes) continue;
    // The walk to the end, which also settles counts the memo saturated.
    std::size_t bit = first;
    const std::size_t end_bound = 8 * window_end(rom, x);
    std::uint32_t literals = 0;
    int previous = -1;
    bool fits = true;
    for (std::uint32_t k = 0; k < codes && fits; ++k) {
      if (bit >= end_bound) {
        fits = false;
        break;
      }
      if (bit_at(s, bit) != 0) {
        ++bit;
        continue;
      }
      if (bit + 5 > end_bound) {
        fits = false;
        break;
      }
      const int value = static_cast<int>(code_value(s, bit));
      fits = value != previous;
      previous = value;
      ++literals;
      bit += 5;
    }
    if (!fits) continue;
    const std::size_t end = (bit + 7) / 8;
    bool padded = true;
    for (std::size_t b = bit; b < 8 * end; ++b)
      padded &= bit_at(s, b) == 0;
    if (!padded) continue;
    const std::uint32_t consumed = static_cast<std::uint32_t>(end - x);
    const std::uint32_t evidence =
        literals * weights.op[0] + (codes - literals) * weights.op[1] + weights.end;
    sink.take(start_facts{static_cast<std::uint32_t>(x), consumed, consumed, produced, 0, codes,
                          evidence, flags_of(true, true, true)});
  }
}

// --- Blocks without an end of their own -----------------------------------------------------

// super_ghouls: the groups from a start, up to a boundary holding the closing 00 before the
// first group the packer could not have written. Which closing 00 ends a block is read from the
// area it lies in: blocks of a bank lie one after another, right behind each other or a little
// padding apart, and the groups of a block and of the blocks after it are evidence for where
// each of them ends. So one pass from the back weighs, at every group boundary holding a 00,
// ending the block there (the padding after it, and the next block after that) against going
// on with the groups. A run of zeros inside a block reads as a closing 00 and padding, and the
// closing 00 of a block followed by the next one reads as a group of eight equal bytes, so
// neither the padding nor the groups alone settle it.
constexpr unsigned words_per_group_node = 12;
// What a byte of padding after a closing 00 is worth, and what groups past a nearer closing 00
// must be worth beyond it, in sixteenths of a bit.
constexpr std::uint32_t strength_weight = evidence_unit / 4;
constexpr std::int32_t extension_margin = 2 * evidence_unit;
// What a block more costs against one block the longer, where padding stands between the two
// and where they meet: a run of zeros inside a block reads as a closing 00 and padding, and
// a group of eight equal bytes as a closing 00 and the next block.
constexpr std::int32_t padded_split_cost = extension_margin + 8 * strength_weight;
constexpr std::int32_t adjacent_split_cost = extension_margin + 16 * strength_weight;
std::int32_t split_cost(bool after_padding) {
  return after_padding ? padded_split_cost : adjacent_split_cost;
}
constexpr std::int32_t no_worth = INT32_MIN;

void scan_super_ghouls(byte_view rom, scan_range range, std::size_t min_size,
                       const evidence_weights& weights, scan_memory& memory, fact_sink& sink) {
  const std::size_t base = range.first;
  const std::size_t limit = read_limit(rom, range);
  const std::size_t nodes = limit - base;
  std::uint32_t* words = memory.words(nodes * words_per_group_node);
  std::uint32_t* next = words;                        // the next group's position, or no_end
  std::uint32_t* fitting = words + nodes;             // groups the packer could write, from here on
  std::uint32_t* closing = words + 2 * nodes;         // the closing 00 the block ends at, or no_end
  std::uint32_t* closing_groups = words + 3 * nodes;  // groups up to it
  std::uint32_t* closing_evidence = words + 4 * nodes;  // their evidence
  std::uint32_t* forming = words + 5 * nodes;  // groups in the packer's forms, from here on
  std::uint32_t* closing_strength = words + 6 * nodes;  // the boundary after that closing 00
  // The worth of a block from here and of the blocks that follow it, or no_worth.
  std::int32_t* worth = reinterpret_cast<std::int32_t*>(words + 7 * nodes);
  std::uint32_t* run_end = words + 8 * nodes;          // one past the run of one value holding here
  std::uint32_t* next_block = words + 9 * nodes;       // where the block after it starts, or no_end
  std::uint32_t* chain_strength = words + 10 * nodes;  // the boundary after the last of those
  std::uint32_t* chained = words + 11 * nodes;  // 1 + the start strength of a chain reaching here
  for (std::size_t i = limit; i-- > base;) {
    const std::size_t at = i - base;
    run_end[at] = static_cast<std::uint32_t>(
        i + 1 < limit && rom.data[i + 1] == rom.data[i] ? run_end[at + 1] : i + 1);
    next[at] = no_end;
    fitting[at] = 0;
    forming[at] = 0;
    closing[at] = no_end;
    closing_groups[at] = 0;
    closing_evidence[at] = 0;
    closing_strength[at] = 0;
    worth[at] = no_worth;
    next_block[at] = no_end;
    chain_strength[at] = 0;
    chained[at] = 0;
    stream_op op;
    byte group[group_size];
    if (!read_group(rom, i, limit, true, group, op)) continue;
    next[at] = op.next;
    const std::size_t j = op.next;
    const bool has_next = j < limit;
    const std::size_t jat = j - base;
    if (op.form) forming[at] = 1 + (has_next ? forming[jat] : 0);
    if (!op.fits) continue;
    fitting[at] = 1 + (has_next ? fitting[jat] : 0);
    if (!has_next) continue;
    // A group is evidence by what chance would have to beat to make a group of its head fit;
    // its worth to the run of groups is that, but for a group of eight equal bytes, which
    // always fits: its value's (see evidence_weights::eight_equal).
    const std::uint32_t weight =
        weights.by_head != nullptr ? weights.by_head[op_head(rom.data + i)] : weights.op[0];
    const std::int32_t seen = in_run(rom, i, j) ? 0 : static_cast<std::int32_t>(weight) + 1;
    std::int32_t own = seen;
    if (own != 0 && rom.data[i] == 0x00) own = weights.eight_equal[rom.data[i + 1]];
    const bool further =
        worth[jat] != no_worth && closing[jat] != no_end && closing[jat] - i <= window;
    std::int32_t here_worth = no_worth;
    std::uint32_t after = no_end;
    // Ending here would leave groups after the padding that make no block of min_size bytes
    // before their own closing 00: then going on needs no margin.
    bool leaves_short = false;
    unsigned strength_here = 0;
    if (rom.data[j] == 0x00) {
      // Ending here: the padding after the closing 00, then the block after it, if any is
      // worth its start.
      const std::size_t p = j + 1;
      strength_here = end_strength(rom, range.walls, p);
      here_worth = static_cast<std::int32_t>(strength_weight * strength_here);
      if (p < limit && wall_bound(range, p, p + 1) > p) {
        const bool padded = is_padding(rom.data[p]);
        const std::size_t n = padded ? run_end[p - base] : p;
        // The block after it must be one that is listed: of at least min_size bytes.
        leaves_short = n < limit && worth[n - base] != no_worth &&
                       closing_groups[n - base] * group_size < min_size;
        if (n < limit && worth[n - base] != no_worth && worth[n - base] > split_cost(padded) &&
            !leaves_short) {
          here_worth += worth[n - base] - split_cost(padded);
          after = static_cast<std::uint32_t>(n);
        }
      }
    }
    // A further one must beat a nearer one by a margin, since groups that go on by chance
    // past a block's end would otherwise always win, and groups of padding add nothing.
    const bool take_further =
        further && (here_worth == no_worth ||
                    std::int64_t{worth[jat]} >
                        std::int64_t{here_worth} + (leaves_short ? 0 : extension_margin));
    if (take_further) {
      worth[at] = static_cast<std::int32_t>(
          std::min<std::int64_t>(INT32_MAX, std::int64_t{worth[jat]} + own));
      closing[at] = closing[jat];
      closing_groups[at] = closing_groups[jat] + 1;
      closing_evidence[at] = closing_evidence[jat] + static_cast<std::uint32_t>(seen);
      closing_strength[at] = closing_strength[jat];
      next_block[at] = next_block[jat];
      chain_strength[at] = chain_strength[jat];
    } else if (here_worth != no_worth) {
      worth[at] = static_cast<std::int32_t>(
          std::min<std::int64_t>(INT32_MAX, std::int64_t{here_worth} + own));
      closing[at] = static_cast<std::uint32_t>(j);
      closing_groups[at] = 1;
      closing_evidence[at] = static_cast<std::uint32_t>(seen);
      closing_strength[at] = strength_here;
      next_block[at] = after;
      chain_strength[at] = after != no_end ? chain_strength[after - base] : strength_here;
    }
  }
  for (std::size_t x = range.first; x < range.last; ++x) {
    const std::size_t at = x - base;
    // A start where blocks are put, or where the block before it, from such a start, ends.
    if (chained[at] == 0 && !guessed_start(rom, range, x)) continue;
    const unsigned head =
        std::max(chained[at] == 0 ? 0u : chained[at] - 1, guessed_start_strength(rom, range, x));
    // The closing 00 lies inside the bound, so the groups end one byte before it.
    const std::size_t end_bound = wall_bound(range, x, window_end(rom, x) + 1) - 1;
    if (end_bound + 1 == 0 || end_bound <= x) continue;
    std::uint32_t end = closing[at];
    std::uint32_t groups = closing_groups[at];
    std::uint32_t evidence = closing_evidence[at] + weights.end;
    std::uint8_t flags = flags_of(true, true, true);
    unsigned boundary = std::min(head, boundary_cap) + chain_strength[at];
    if (end == no_end || end >= end_bound || groups * group_size > max_block_size) {
      // No fitting run of groups ends at a closing 00 in reach: the first closing 00 along the
      // groups as they decode, if any.
      end = no_end;
      groups = 0;
      boundary = 0;
      std::size_t p = x;
      while (p < limit && next[p - base] != no_end && groups * group_size < max_block_size) {
        p = next[p - base];
        ++groups;
        if (p >= end_bound) break;
        if (rom.data[p] == 0x00 && groups * group_size >= min_size) {
          end = static_cast<std::uint32_t>(p);
          break;
        }
      }
      if (end == no_end) continue;
      const bool fit = groups <= fitting[at];
      flags = flags_of(groups <= forming[at], true, fit);
      evidence = 0;
    } else if (next_block[at] != no_end && next_block[at] < range.last) {
      std::uint32_t& mark = chained[next_block[at] - base];
      mark = std::max<std::uint32_t>(mark, std::min(head, boundary_cap) + 1);
    }
    const std::uint32_t produced = groups * static_cast<std::uint32_t>(group_size);
    if (produced < min_size) continue;
    const std::uint32_t consumed = end - static_cast<std::uint32_t>(x);
    start_facts facts{static_cast<std::uint32_t>(x),
                      consumed,
                      consumed + 1,
                      produced,
                      produced,
                      groups,
                      evidence,
                      flags};
    facts.boundary = static_cast<std::uint8_t>(boundary);
    sink.take(facts);
  }
}

// doublemoon: the largest mask whose data section holds no zero byte (the packer never stores
// one) and lies inside the window. With ones(p) the 1 bits of the bytes before p and run(s)
// the zero-free bytes from s on, the mask that ends at s fits a start x when
// ones(s) - ones(x) <= run(s): ones(s) - run(s) <= ones(x). A tree of minima over that key
// finds the last such s at or below the bound that the window sets.
constexpr std::size_t mask_bits = 8;
// How many places where padding starts the search for a block's end goes back over.
constexpr std::size_t boundary_steps = 32;
// Padding that a block's data section ends against: this many bytes of one of 00 and FF; and
// how many places where such padding starts the search for a block's end goes up over.
constexpr std::size_t least_padding = 2;
constexpr unsigned padding_steps = 256;

class minimum_tree {
 public:
  minimum_tree(std::int32_t* nodes, std::size_t leaves) : tree_(nodes), size_(1) {
    while (size_ < leaves)
      size_ *= 2;
  }
  void fill(std::size_t leaves, const std::int32_t* keys) {
    for (std::size_t i = 0; i < size_; ++i)
      tree_[size_ + i] = i < leaves ? keys[i] : INT32_MAX;
    for (std::size_t i = size_; i-- > 1;)
      tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
  }
  // The last leaf in [lo, hi] whose key is at most `bound`, or -1.
  long last_at_most(std::size_t lo, std::size_t hi, std::int32_t bound) const {
    return search(1, 0, size_ - 1, lo, hi, bound);
  }

 private:
  long search(std::size_t node, std::size_t from, std::size_t to, std::size_t lo, std::size_t hi,
              std::int32_t bound) const {
    if (to < lo || from > hi || tree_[node] > bound) return -1;
    if (from == to) return static_cast<long>(from);
    const std::size_t middle = (from + to) / 2;
    const long right = search(2 * node + 1, middle + 1, to, lo, hi, bound);
    return right >= 0 ? right : search(2 * node, from, middle, lo, hi, bound);
  }

  std::int32_t* tree_;
  std::size_t size_;
};

std::size_t doublemoon_tree_words(std::size_t leaves) {
  std::size_t size = 1;
  while (size < leaves)
    size *= 2;
  return 2 * size;
}

// The tables the doublemoon scan reads, over [base, limit) of the ROM.
struct doublemoon_tables {
  byte_view rom;
  const scan_range* range;
  std::size_t base, limit;
  std::uint32_t* ones;         // 1 bits of the bytes from base to each position
  std::uint32_t* in_runs;      // bytes inside runs of one value before each position
  std::uint32_t* zero_before;  // the last zero byte before each position + 1
  // The last place before each position where a zero byte or a run of FF (of one byte or
  // more) starts, + 1.
  std::uint32_t* mark_before;
  // The first place at or after each position where padding starts, + 1 (0: none).
  std::uint32_t* padding_after;
  // 1 + the start strength that the run of blocks reaching each position hands on; 0: none.
  std::uint32_t* chained;
  const minimum_tree* tree;
  std::size_t least_mask, most_mask;
};

// Where the data section of the mask that ends at `s` ends, for a block from x.
std::size_t doublemoon_data_end(const doublemoon_tables& t, std::size_t x, std::size_t s) {
  return s + (t.ones[s - t.base] - t.ones[x - t.base]);
}

// The largest mask end in [lo, high] whose data section, from x, ends at or before b.
std::size_t doublemoon_mask_below(const doublemoon_tables& t, std::size_t x, std::size_t lo,
                                  std::size_t high, std::size_t b) {
  while (lo < high) {
    const std::size_t middle = (lo + high + 1) / 2;
    if (doublemoon_data_end(t, x, middle) <= b) {
      lo = middle;
    } else {
      high = middle - 1;
    }
  }
  return lo;
}

// The end of the mask of the block the scan takes from x; 0 where none fits. The block ends
// where its data section meets what is not its data: the first padding (two bytes or more of
// 00 or of FF) that a data section ends against, going up from the least mask; the largest
// mask that fits often reaches over that padding into a stretch without zeros (text, or
// another block's data). Failing that, going down from the largest mask that fits by the
// places where a zero byte or a run of FF starts, the mask whose data section ends against
// the plainest boundary; the largest among equals.
std::size_t doublemoon_mask_end(const doublemoon_tables& t, std::size_t x) {
  const std::size_t base = t.base;
  const std::size_t end_bound = wall_bound(*t.range, x, window_end(t.rom, x));
  const std::size_t lo = x + t.least_mask;
  if (lo > end_bound) return 0;
  const std::uint32_t ones_x = t.ones[x - base];
  // The data section ends at s + ones(s) - ones(x), which grows with s.
  const auto data_end_of = [&](std::size_t at) { return doublemoon_data_end(t, x, at); };
  if (data_end_of(lo) > end_bound) return 0;
  const std::size_t reach =
      doublemoon_mask_below(t, x, lo, std::min(x + t.most_mask, end_bound), end_bound);
  const long found =
      t.tree->last_at_most(lo - base, reach - base, static_cast<std::int32_t>(ones_x));
  if (found < 0) return 0;
  std::size_t s = static_cast<std::size_t>(found) + base;
  std::size_t q = data_end_of(lo);
  for (unsigned step = 0; step < padding_steps && q <= data_end_of(s); ++step) {
    const std::uint32_t next_run = t.padding_after[q - base];
    if (next_run == 0) break;
    q = next_run - 1 + base;
    if (q > data_end_of(s)) break;
    const std::size_t at = doublemoon_mask_below(t, x, lo, s, q);
    if (data_end_of(at) == q && t.zero_before[q - base] <= at - base) return at;
    ++q;
  }
  unsigned best = end_strength(t.rom, t.range->walls, data_end_of(s));
  const std::size_t least_end = data_end_of(lo);
  for (std::size_t step = 0, b = data_end_of(s); step < boundary_steps && best < boundary_cap;
       ++step) {
    const std::uint32_t mark = t.mark_before[b - base];
    if (mark == 0 || mark - 1 + base < least_end) break;
    b = mark - 1 + base;
    // The largest mask whose data section ends at or before b; it must end at b.
    const std::size_t at = doublemoon_mask_below(t, x, lo, s, b);
    if (data_end_of(at) != b || t.zero_before[b - base] > at - base) continue;
    const unsigned strength = end_strength(t.rom, t.range->walls, b);
    if (strength > best) {
      best = strength;
      s = at;
    }
  }
  return s;
}

// The blocks of a run follow one another directly or after a gap of a few bytes of 00 or FF.
constexpr std::size_t longest_gap = 15;

// Where the next block of a run would start behind a block that ends at `end`: past the gap
// there, if there is one; else `end`.
std::size_t doublemoon_next_start(const doublemoon_tables& t, std::size_t end) {
  if (end >= t.limit || !is_padding(t.rom.data[end])) return end;
  std::size_t p = end;
  while (p < t.limit && p - end <= longest_gap && t.rom.data[p] == t.rom.data[end])
    ++p;
  return p - end <= longest_gap ? p : end;
}

// Hands the start strength of a block on to the places where the next block of its run
// would start: past the gap behind it, and right behind it unless the gap is of 00 (whose
// bytes would read as mask bytes of eight zeros each, in front of the same data: the padding
// before a block is taken for no part of it; a block may start with FF, though).
void mark_doublemoon_run(const doublemoon_tables& t, std::size_t end, unsigned head) {
  const auto mark = [&](std::size_t at) {
    if (at >= t.range->last) return;
    std::uint32_t& m = t.chained[at - t.base];
    m = std::max<std::uint32_t>(m, head + 1);
  };
  if (end >= t.limit || t.rom.data[end] != 0x00) mark(end);
  mark(doublemoon_next_start(t, end));
}

// Words of the doublemoon scan's tables per position, besides its tree.
constexpr std::size_t doublemoon_node_words = 7;

void scan_doublemoon(byte_view rom, scan_range range, std::size_t min_size,
                     const evidence_weights& weights, scan_memory& memory, fact_sink& sink) {
  const std::size_t base = range.first;
  const std::size_t limit = read_limit(rom, range);
  const std::size_t nodes = limit - base + 1;
  std::uint32_t* words = memory.words(doublemoon_node_words * nodes + doublemoon_tree_words(nodes));
  std::int32_t* key = reinterpret_cast<std::int32_t*>(words + nodes);
  minimum_tree tree(reinterpret_cast<std::int32_t*>(words + doublemoon_node_words * nodes), nodes);
  doublemoon_tables t{rom,
                      &range,
                      base,
                      limit,
                      words,
                      words + 2 * nodes,
                      words + 3 * nodes,
                      words + 4 * nodes,
                      words + 5 * nodes,
                      words + 6 * nodes,
                      &tree,
                      std::max<std::size_t>(1, (min_size + mask_bits - 1) / mask_bits),
                      max_block_size / mask_bits};
  t.padding_after[nodes - 1] = 0;
  for (std::size_t i = limit; i-- > base;) {
    const byte v = rom.data[i];
    const bool starts =
        is_padding(v) && (i == 0 || rom.data[i - 1] != v) && i + least_padding <= rom.size &&
        std::all_of(rom.data + i, rom.data + i + least_padding, [v](byte b) { return b == v; });
    t.padding_after[i - base] =
        starts ? static_cast<std::uint32_t>(i - base + 1) : t.padding_after[i - base + 1];
  }
  t.zero_before[0] = 0;
  t.mark_before[0] = 0;
  for (std::size_t i = base; i < limit; ++i) {
    const std::uint32_t here = static_cast<std::uint32_t>(i - base + 1);
    const byte v = rom.data[i];
    const bool ff_run = v == 0xFF && (i == 0 || rom.data[i - 1] != 0xFF);
    t.zero_before[here] = v == 0 ? here : t.zero_before[here - 1];
    t.mark_before[here] = v == 0 || ff_run ? here : t.mark_before[here - 1];
  }
  t.in_runs[0] = 0;
  for (std::size_t i = base; i < limit; ++i)
    t.in_runs[i - base + 1] = t.in_runs[i - base] + in_run(rom, i, i + 1);
  t.ones[0] = 0;
  for (std::size_t i = base; i < limit; ++i) {
    t.ones[i - base + 1] =
        t.ones[i - base] + static_cast<std::uint32_t>(__builtin_popcount(rom.data[i]));
  }
  std::size_t next_zero = limit;
  for (std::size_t i = limit + 1; i-- > base;) {
    if (i < limit && rom.data[i] == 0) next_zero = i;
    key[i - base] =
        static_cast<std::int32_t>(t.ones[i - base]) - static_cast<std::int32_t>(next_zero - i);
  }
  tree.fill(nodes, key);
  std::fill(t.chained, t.chained + nodes, 0);
  // The blocks from where blocks are put, and from where the run of blocks before them ends:
  // a block right behind another follows no padding.
  for (std::size_t x = range.first; x < range.last; ++x) {
    const std::size_t at = x - base;
    if (t.chained[at] == 0 && !guessed_start(rom, range, x)) continue;
    // The last byte of padding is taken for no block's first, nor starts a run of blocks.
    if (x > 0 && is_padding(rom.data[x]) && rom.data[x - 1] == rom.data[x]) continue;
    const std::size_t s = doublemoon_mask_end(t, x);
    if (s == 0) continue;
    const unsigned head = std::min(std::max(t.chained[at] == 0 ? 0u : t.chained[at] - 1,
                                            guessed_start_strength(rom, range, x)),
                                   boundary_cap);
    const std::size_t mask = s - x;
    const std::size_t data_end = doublemoon_data_end(t, x, s);
    mark_doublemoon_run(t, data_end, head);
    const unsigned end_here = end_strength(rom, range.walls, data_end);
    const std::uint32_t produced = static_cast<std::uint32_t>(mask * mask_bits);
    // Each data byte that is no padding is a byte that chance had to make non-zero.
    const std::uint32_t data = static_cast<std::uint32_t>(data_end - s) -
                               (t.in_runs[data_end - base] - t.in_runs[s - base]);
    sink.take(start_facts{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(mask),
                          static_cast<std::uint32_t>(data_end - x), produced, produced,
                          static_cast<std::uint32_t>(mask), data * weights.op[0] + weights.end,
                          flags_of(true, true, true), static_cast<std::uint8_t>(head + end_here)});
  }
}

// pipedream: a fill byte and a count of 0x80 or less.
constexpr byte pipedream_max_count = 0x80;

constexpr std::size_t pipedream_block = 2;
// How many blocks back a run of blocks one after another is followed to where it starts.
constexpr std::size_t longest_pipedream_run = 64;

// Two bytes that make a block of at least min_size bytes, inside the bounds.
bool pipedream_block_at(byte_view rom, const scan_range& range, std::size_t x,
                        std::size_t min_size) {
  if (x + pipedream_block > rom.size) return false;
  if (wall_bound(range, x, x + pipedream_block) < x + pipedream_block) return false;
  const byte count = rom.data[x + 1];
  return count <= pipedream_max_count && count != 0 && count >= min_size;
}

// A start where blocks are put, or right after a run of blocks one after another that begins
// at such a start, as a game stores its fills together. Looking back, not along the scan, so
// that every stretch of the ROM finds the same.
bool pipedream_start(byte_view rom, const scan_range& range, std::size_t x, std::size_t min_size) {
  if (guessed_start(rom, range, x, false)) return true;
  for (std::size_t k = 1; k <= longest_pipedream_run && x >= k * pipedream_block; ++k) {
    const std::size_t y = x - k * pipedream_block;
    if (!pipedream_block_at(rom, range, y, min_size)) return false;
    if (guessed_start(rom, range, y, false)) return true;
  }
  return false;
}

void scan_pipedream(byte_view rom, scan_range range, std::size_t min_size, fact_sink& sink) {
  for (std::size_t x = range.first; x < range.last && x + 2 <= rom.size; ++x) {
    if (!pipedream_block_at(rom, range, x, min_size) || !pipedream_start(rom, range, x, min_size)) {
      continue;
    }
    const std::size_t produced = rom.data[x + 1];
    sink.take(start_facts{static_cast<std::uint32_t>(x), 2, 2, static_cast<std::uint32_t>(produced),
                          0, 1, 0, flags_of(true, true, false)});
  }
}

// --- Chance ---------------------------------------------------------------------------------

// Every this many positions one is sampled for the chance counts.
constexpr std::size_t chance_stride = 4;
// Room past a sampled position for its op and the one after it.
constexpr std::size_t chance_reach = 1024;

template <class reader, class pair_check>
void count_terminated(byte_view rom, scan_range range, chance_counts& c, head_chance* by_head,
                      reader read, pair_check pair_fits) {
  head_chance spare;
  for (std::size_t i = range.first; i < range.last; i += chance_stride) {
    if (in_run(rom, i, std::min(rom.size, i + 1))) continue;
    ++c.positions;
    c.zeros += rom.data[i] == 0;
    const std::size_t limit = std::min(rom.size, i + chance_reach);
    stream_op op;
    if (!read(rom, i, limit, op)) continue;
    if (op.kind == op_kind::end) {
      c.ends += op.form;
      continue;
    }
    head_chance& of_head = by_head != nullptr ? by_head[op_head(rom.data + i)] : spare;
    ++c.tried[op.op_class];
    ++of_head.tried;
    c.op_bytes += op.next - i;
    if (!op.fits || op.next >= limit) continue;
    stream_op next;
    if (!read(rom, op.next, limit, next)) continue;
    const chain_head head{next.kind, {next.first[0], next.first[1]}, next.first_count, too_much};
    const bool fits = pair_fits(op, head);
    c.fitting[op.op_class] += fits;
    of_head.fitting += fits;
  }
}

void count_counted(byte_view rom, scan_range range, chance_counts& c, counted_format format) {
  const bool gb = format == counted_format::gb;
  for (std::size_t i = range.first; i < range.last; i += chance_stride) {
    if (in_run(rom, i, std::min(rom.size, i + 1))) continue;
    ++c.positions;
    c.zeros += rom.data[i] == 0;
    counted_op op{};
    if (!(gb ? read_gb_op(rom, i, op) : read_last_bible_op(rom, i, op))) continue;
    if (op.next >= rom.size) continue;
    ++c.tried[op.op_class];
    c.op_bytes += op.next - i;
    const bool pair = gb ? gb_pair_fits(rom, i, op.next) : last_bible_pair_fits(rom, i, op.next);
    c.fitting[op.op_class] += op.form && op.fits && pair;
  }
}

// oni2: a literal code fits when the next literal along the chain differs from it.
constexpr unsigned oni2_chance_codes = 64;

void count_oni2(byte_view rom, scan_range range, chance_counts& c) {
  const byte* s = rom.data;
  for (std::size_t i = range.first; i < range.last; i += chance_stride) {
    if (in_run(rom, i, std::min(rom.size, i + 1))) continue;
    ++c.positions;
    std::size_t bit = 8 * i + (i / chance_stride) % 8;
    const std::size_t bits = 8 * rom.size;
    if (bit + 5 > bits) continue;
    if (bit_at(s, bit) != 0) {
      ++c.tried[1];
      ++c.fitting[1];
      continue;
    }
    const unsigned value = code_value(s, bit);
    ++c.tried[0];
    bool fits = true;
    bit += 5;
    for (unsigned k = 0; k < oni2_chance_codes && bit + 5 <= bits; ++k) {
      if (bit_at(s, bit) != 0) {
        ++bit;
        continue;
      }
      fits = code_value(s, bit) != value;
      break;
    }
    c.fitting[0] += fits;
  }
}

void count_groups(byte_view rom, scan_range range, chance_counts& c, head_chance* by_head) {
  head_chance spare;
  for (std::size_t i = range.first; i < range.last; i += chance_stride) {
    if (in_run(rom, i, std::min(rom.size, i + 1))) continue;
    ++c.positions;
    c.zeros += rom.data[i] == 0;
    const std::size_t limit = std::min(rom.size, i + chance_reach);
    stream_op op;
    byte group[group_size];
    if (!read_group(rom, i, limit, true, group, op)) continue;
    head_chance& of_head = by_head != nullptr ? by_head[op_head(rom.data + i)] : spare;
    ++c.tried[0];
    ++of_head.tried;
    c.fitting[0] += op.fits;
    of_head.fitting += op.fits;
  }
}

void count_bytes(byte_view rom, scan_range range, chance_counts& c) {
  for (std::size_t i = range.first; i < range.last; i += chance_stride) {
    if (in_run(rom, i, std::min(rom.size, i + 1))) continue;
    ++c.positions;
    c.zeros += rom.data[i] == 0;
  }
}

// The rate of `hits` in `tries`, taken with one success and one failure more than counted so
// that nothing seen gives no certainty.
double rate(std::uint64_t hits, std::uint64_t tries) {
  return (static_cast<double>(hits) + 1) / (static_cast<double>(tries) + 2);
}

// -log2 of that rate in sixteenths of a bit.
std::uint32_t chance_weight(std::uint64_t hits, std::uint64_t tries) {
  return static_cast<std::uint32_t>(std::lround(-std::log2(rate(hits, tries)) * evidence_unit));
}

// The mean rate at which an op fits, over every class.
double fit_rate(const chance_counts& c) {
  std::uint64_t ops = 0, fitting = 0;
  for (unsigned k = 0; k < op_classes; ++k) {
    ops += c.tried[k];
    fitting += c.fitting[k];
  }
  return rate(fitting, ops);
}

// The evidence of a block's end, for an end that chance meets at the rate `end` after an op
// that fits at the rate `fit`. A block from a start could have ended after any number of
// fitting ops, so its own end is one of many chances: blocks of at least its evidence come
// about at 1 / (1 - fit (1 - end)) times the rate of its own, and that much comes off.
std::uint32_t end_weight(double end_bits, double fit, double end) {
  const double bits = end_bits - std::log2(1 / std::max(1 - fit * (1 - end), 1.0 / 65536));
  return static_cast<std::uint32_t>(std::lround(std::max(bits, 0.0) * evidence_unit));
}

// The tries at the rate of all ops that the rate of one head is taken with.
constexpr double head_prior = 16;

// A header names the block's size to the byte: of the 65,536 values a 16-bit header can take,
// one makes this block end where it does.
constexpr double header_bits = 16;

std::uint32_t header_weight(const chance_counts& c) {
  return end_weight(header_bits, fit_rate(c), 1.0 / 65536);
}

// oni2's fixed costs besides its header: a first code that is a literal, and pad bits that
// are all zero (half a byte's worth on average).
constexpr double oni2_end_bits = 3;

struct named_kind {
  const char* name;
  scan_kind kind;
};

constexpr named_kind kinds[] = {
    {"generic", scan_kind::generic},
    {"rampart", scan_kind::rampart},
    {"gyruss", scan_kind::gyruss},
    {"pipedream", scan_kind::pipedream},
    {"gb", scan_kind::gb},
    {"oni2", scan_kind::oni2},
    {"doublemoon", scan_kind::doublemoon},
    {"sprite", scan_kind::sprite},
    {"super_ghouls", scan_kind::super_ghouls},
    {"nametable", scan_kind::nametable},
    {"last_bible", scan_kind::last_bible},
};

}  // namespace

std::uint32_t* scan_memory::words(std::size_t count) {
  if (words_.size() < count) words_.resize(count);
  return words_.data();
}

bool scan_kind_of(const char* name, scan_kind& kind) {
  for (const named_kind& k : kinds) {
    if (std::strcmp(k.name, name) == 0) {
      kind = k.kind;
      return true;
    }
  }
  return false;
}

std::size_t scan_memory_bytes(scan_kind kind, std::size_t starts) {
  const std::size_t span = starts + window + 1;
  switch (kind) {
    case scan_kind::generic:
    case scan_kind::rampart:
    case scan_kind::gyruss:
    case scan_kind::sprite:
    case scan_kind::nametable:
      return span * words_per_terminated_node * 4;
    case scan_kind::gb:
    case scan_kind::last_bible:
      return span * words_per_counted_node * 4;
    case scan_kind::oni2:
      return 8 * span * bytes_per_oni2_node;
    case scan_kind::super_ghouls:
      return span * words_per_group_node * 4;
    case scan_kind::doublemoon:
      return (doublemoon_node_words * span + doublemoon_tree_words(span)) * 4;
    case scan_kind::pipedream:
      return 0;
  }
  return 0;
}

void count_chances(scan_kind kind, byte_view rom, scan_range range, chance_counts& counts,
                   head_chance* by_head) {
  if (range.first >= range.last || range.first >= rom.size) return;
  range.last = std::min(range.last, rom.size);
  switch (kind) {
    case scan_kind::generic:
      count_terminated(rom, range, counts, by_head, read_generic, generic_pair_fits);
      return;
    case scan_kind::rampart:
    case scan_kind::gyruss: {
      const run_dialect dialect =
          kind == scan_kind::gyruss ? run_dialect{true, 126} : run_dialect{false, 127};
      count_terminated(
          rom, range, counts, by_head,
          [dialect](byte_view r, std::size_t i, std::size_t limit, stream_op& op) {
            return read_run_stream(r, i, limit, dialect, op);
          },
          run_stream_pair_fits);
      return;
    }
    case scan_kind::sprite:
      count_terminated(rom, range, counts, by_head, read_sprite,
                       [](const stream_op&, const chain_head&) { return true; });
      return;
    case scan_kind::nametable:
      count_terminated(rom, range, counts, by_head, read_nametable,
                       [](const stream_op&, const chain_head&) { return true; });
      return;
    case scan_kind::gb:
      count_counted(rom, range, counts, counted_format::gb);
      return;
    case scan_kind::last_bible:
      count_counted(rom, range, counts, counted_format::last_bible);
      return;
    case scan_kind::oni2:
      count_oni2(rom, range, counts);
      return;
    case scan_kind::super_ghouls:
      count_groups(rom, range, counts, by_head);
      return;
    case scan_kind::doublemoon:
    case scan_kind::pipedream:
      count_bytes(rom, range, counts);
      return;
  }
}

// The groups of eight equal bytes that the ROM's runs of one value hold: a run of n bytes holds
// n / 8 of them. Runs of 00 and FF are padding as often as data, so they are not counted.
void count_eight_equal(byte_view rom, scan_range range, eight_equal_counts& counts) {
  for (std::size_t i = std::max<std::size_t>(range.first, 1); i < range.last; ++i) {
    const byte v = rom.data[i];
    if (rom.data[i - 1] == v || is_padding(v)) continue;
    std::size_t n = 1;
    while (i + n < rom.size && rom.data[i + n] == v)
      ++n;
    counts.runs[v] += n / group_size;
  }
}

void set_eight_equal_weights(const eight_equal_counts& counts, evidence_weights& weights) {
  std::uint64_t runs = 0;
  for (std::uint64_t n : counts.runs)
    runs += n;
  for (std::size_t v = 0; v < 256; ++v) {
    // One run more of every value, so that a value never seen still has a share; with no runs
    // at all every value weighs 0.
    const double share =
        (static_cast<double>(counts.runs[v]) + 1) / static_cast<double>(runs + 256);
    weights.eight_equal[v] =
        static_cast<std::int32_t>(std::lround(std::log2(share * 256) * evidence_unit));
  }
  // A group of eight 00 or FF bytes reads as padding too: what the ROM holds of them says nothing.
  weights.eight_equal[0x00] = weights.eight_equal[0xFF] = 0;
}

evidence_weights weights_of(scan_kind kind, const chance_counts& c) {
  evidence_weights w;
  for (unsigned k = 0; k < op_classes; ++k)
    w.op[k] = chance_weight(c.fitting[k], c.tried[k]);
  switch (kind) {
    case scan_kind::generic:
    case scan_kind::rampart:
    case scan_kind::gyruss:
    case scan_kind::sprite:
    case scan_kind::nametable: {
      const double end = rate(c.ends, c.positions);
      w.end = end_weight(-std::log2(end), fit_rate(c), end);
      break;
    }
    case scan_kind::gb:
      // The header meets an op boundary, and the op before it is the closing 00.
      w.end = header_weight(c) + chance_weight(c.zeros, c.positions);
      break;
    case scan_kind::last_bible:
      w.end = header_weight(c);
      break;
    case scan_kind::oni2:
      w.end = header_weight(c) + static_cast<std::uint32_t>(oni2_end_bits * evidence_unit);
      break;
    case scan_kind::super_ghouls:
      w.end = chance_weight(c.zeros, c.positions);
      break;
    case scan_kind::doublemoon:
      // A data byte that is not zero.
      w = evidence_weights{};
      w.op[0] = chance_weight(c.positions - c.zeros, c.positions);
      break;
    case scan_kind::pipedream:
      w = evidence_weights{};
      break;
  }
  return w;
}

bool weighs_by_head(scan_kind kind) {
  return kind == scan_kind::sprite || kind == scan_kind::super_ghouls;
}

std::vector<std::uint32_t> head_weights(const std::vector<head_chance>& counts,
                                        const chance_counts& total) {
  const double all = fit_rate(total);
  std::vector<std::uint32_t> weights(counts.size());
  for (std::size_t h = 0; h < counts.size(); ++h) {
    const double r = (counts[h].fitting + head_prior * all) / (counts[h].tried + head_prior);
    // At least a trace, so that of two parses that end alike the one with more fitting ops
    // (a block's first group of one value, which always fits) weighs more.
    weights[h] = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::lround(-std::log2(r) * evidence_unit)));
  }
  return weights;
}

void scan_starts(scan_kind kind, byte_view rom, scan_range range, std::size_t min_size,
                 const evidence_weights& weights, scan_memory& memory, fact_sink& sink) {
  if (range.first >= range.last || range.first >= rom.size) return;
  range.last = std::min(range.last, rom.size);
  switch (kind) {
    case scan_kind::generic:
      scan_terminated(rom, range, min_size, weights, memory, sink, read_generic, generic_pair_fits,
                      -1);
      return;
    case scan_kind::rampart:
    case scan_kind::gyruss: {
      const run_dialect dialect =
          kind == scan_kind::gyruss ? run_dialect{true, 126} : run_dialect{false, 127};
      scan_terminated(
          rom, range, min_size, weights, memory, sink,
          [dialect](byte_view r, std::size_t i, std::size_t limit, stream_op& op) {
            return read_run_stream(r, i, limit, dialect, op);
          },
          run_stream_pair_fits, run_stream_end);
      return;
    }
    case scan_kind::sprite:
      scan_terminated(
          rom, range, min_size, weights, memory, sink, read_sprite,
          [](const stream_op&, const chain_head&) { return true; }, -1);
      return;
    case scan_kind::nametable:
      scan_terminated(
          rom, range, min_size, weights, memory, sink, read_nametable,
          [](const stream_op&, const chain_head&) { return true; }, -1);
      return;
    case scan_kind::gb:
      scan_counted(rom, range, min_size, weights, memory, sink, counted_format::gb);
      return;
    case scan_kind::last_bible:
      scan_counted(rom, range, min_size, weights, memory, sink, counted_format::last_bible);
      return;
    case scan_kind::oni2:
      scan_oni2(rom, range, min_size, weights, memory, sink);
      return;
    case scan_kind::super_ghouls:
      scan_super_ghouls(rom, range, min_size, weights, memory, sink);
      return;
    case scan_kind::doublemoon:
      scan_doublemoon(rom, range, min_size, weights, memory, sink);
      return;
    case scan_kind::pipedream:
      scan_pipedream(rom, range, min_size, sink);
      return;
  }
}

double mask_likeness(byte_view rom, std::size_t from, std::size_t to) {
  if (to <= from) return 0;
  std::size_t repeats = 0;
  for (std::size_t i = from; i < to; ++i) {
    repeats += std::any_of(
        std::begin(mask_repeat_lags), std::end(mask_repeat_lags),
        [&](std::size_t lag) { return i - from >= lag && rom.data[i] == rom.data[i - lag]; });
  }
  return static_cast<double>(repeats) / static_cast<double>(to - from);
}

bool inside_padding(byte_view rom, std::size_t x) {
  return x > 0 && x + 1 < rom.size && is_padding(rom.data[x]) && rom.data[x - 1] == rom.data[x] &&
         rom.data[x + 1] == rom.data[x];
}

unsigned start_strength(byte_view rom, const wall_list* walls, std::size_t x) {
  if (x == 0) return boundary_cap;
  if (walls != nullptr) {
    const auto it = std::lower_bound(walls->begin(), walls->end(), x,
                                     [](const std::pair<std::uint32_t, std::uint32_t>& w,
                                        std::size_t at) { return w.second < at; });
    if (it != walls->end() && it->second == x) return boundary_cap;
  }
  const byte v = rom.data[x - 1];
  if (!is_padding(v)) return 0;
  unsigned n = 1;
  while (n < boundary_cap && n < x && rom.data[x - 1 - n] == v)
    ++n;
  return n;
}

unsigned placed_start_strength(byte_view rom, const wall_list* walls, std::size_t x) {
  const unsigned after = start_strength(rom, walls, x);
  return x % page_size == 0 ? std::max(after, page_start_strength) : after;
}

unsigned end_strength(byte_view rom, const wall_list* walls, std::size_t end) {
  if (end >= rom.size) return boundary_cap;
  if (walls != nullptr) {
    const auto it = std::lower_bound(walls->begin(), walls->end(), end,
                                     [](const std::pair<std::uint32_t, std::uint32_t>& w,
                                        std::size_t at) { return w.first < at; });
    if (it != walls->end() && it->first == end) return boundary_cap;
  }
  const byte v = rom.data[end];
  if (!is_padding(v)) return 0;
  unsigned n = 1;
  while (n < boundary_cap && end + n < rom.size && rom.data[end + n] == v)
    ++n;
  return n;
}

}  // namespace romcodec::find_detail

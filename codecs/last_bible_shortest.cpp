// The shortest last_bible blocks: back-references of 2 to 17 bytes from 1 to 2048 back in the
// ring, literal runs of 1 to 64 bytes, and repeats of a 1- to 4-byte pattern, in the short form
// for 2 to 9 copies and the long one for 10 to 2049, behind the 2-byte length of the op
// stream, as the exact packer writes them.
//
// The ring the decoder reads at output position x is a function of the bytes before x alone:
// slot p mod 2048 holds the newest byte produced at a position congruent to p, or zero. A
// back-reference reads it as it stood before the op, so its byte t comes from position
// x - D + t while that lies before x, and from 2048 positions earlier once it does not (zero
// before position 0). So whether an op gives the input at x depends on x and the input alone,
// and cost[x], the fewest bytes that code input x..n-1 (with the header), obeys
//   cost[n] = 2,
//   cost[x] = min(1 + L + cost[x + L]      for 1 <= L <= 64,
//                 2 + cost[x + L]          for 2 <= L <= M(x), the longest back-reference,
//                 1 + S + cost[x + S * C]  for 2 <= C <= min(9, C_S(x)),
//                 2 + S + cost[x + S * C]  for 10 <= C <= C_S(x), S = 1 to 4),
// where C_S(x) counts the copies of the S bytes at x that follow inside the input, at most
// 2049.
#include <algorithm>
#include <cstring>
#include <utility>

#include "byte_writer.h"
#include "codecs.h"
#include "packer_forms.h"
#include "search_helpers.h"
#include "shortest.h"
#include "shortest_program.h"

// Where the compiler puts the two loops decides how much of their state stays in registers:
// the search's inside shortest_fast keeps its own there, the program's in a function of its
// own keeps the two from crowding each other out. Left to itself the compiler's choice turns
// with small changes to either, by some 5 % of the instructions.
#define ROMCODEC_SHORTEST_INLINE inline __attribute__((always_inline))
#define ROMCODEC_SHORTEST_OUTLINE __attribute__((noinline))

namespace romcodec {
namespace {

using shortest_detail::backward_minimum;
using shortest_detail::choice;
using shortest_detail::keep;

constexpr std::size_t header_size = 2;
constexpr std::uint32_t ring_size = static_cast<std::uint32_t>(history_ring_size);
constexpr std::uint32_t ring_mask = ring_size - 1;
constexpr byte literal_op = 0x80;
constexpr byte short_repeat_op = 0xC0;
constexpr byte long_repeat_op = 0xE0;
constexpr std::uint32_t max_literal = last_bible_forms::max_literal;
constexpr std::uint32_t min_backref = last_bible_forms::min_backref;
constexpr std::uint32_t max_backref = last_bible_forms::max_backref;
constexpr std::uint32_t max_pattern = last_bible_forms::max_pattern;
constexpr std::uint32_t min_copies = last_bible_forms::min_copies;
constexpr std::uint32_t max_short_copies = last_bible_forms::max_short_copies;
constexpr std::uint32_t max_copies = last_bible_forms::max_copies;
constexpr std::uint32_t backref_cost = 2;
constexpr std::uint32_t header_cost = 2;
// Back-references from this distance on never run into bytes 2048 positions before: they
// read the input itself (or zeros before it).
constexpr std::uint32_t plain_distance = max_backref;

// The kind of an op: a literal run, a back-reference, or a repeat of kind - 1 bytes; or the
// cover of a stretch of a short period (its step is then the stretch's index).
enum : byte { literal_kind = 0, backref_kind = 1, repeat_kind = 2, uniform_kind = 6 };

// A position's longest back-reference, in one entry so that the search and the program touch
// half the pages that two tables would: its length (0 for none, else 2 to 17) in the low bits,
// its distance modulo 2048, as the op writes it, above.
constexpr unsigned link_length_bits = 5;
constexpr std::uint32_t link_length_mask = (1u << link_length_bits) - 1;
static_assert(max_backref <= link_length_mask && ring_size << link_length_bits == 0x10000);

std::uint16_t make_link(std::uint32_t length, std::uint32_t distance) {
  return static_cast<std::uint16_t>((distance & ring_mask) << link_length_bits | length);
}

std::uint32_t link_length(std::uint16_t link) {
  return link & link_length_mask;
}

std::uint32_t link_distance(std::uint16_t link) {
  return static_cast<std::uint32_t>(link) >> link_length_bits;
}

void set_distance(std::uint16_t& link, std::uint32_t distance) {
  link = make_link(link_length(link), distance);
}

// The ring byte that a back-reference at x reads as its byte t from distance d.
byte ring_byte(const byte* in, std::uint32_t x, std::uint32_t d, std::uint32_t t) {
  // Before x the slot holds that position's byte; from x on the one 2048 positions before.
  const std::int64_t p = static_cast<std::int64_t>(x) - d + t - (t < d ? 0 : ring_size);
  return p >= 0 ? in[p] : byte{0};
}

// The length of the back-reference at x from distance d, read byte by byte as the decoder
// reads the ring, up to `cap`.
std::uint32_t ring_match(const byte* in, std::uint32_t x, std::uint32_t d, std::uint32_t cap) {
  std::uint32_t t = 0;
  while (t < cap && ring_byte(in, x, d, t) == in[x + t])
    ++t;
  return t;
}

// Long stretches of one period of 1 to 4 bytes. Inside one, past the first 20 bytes, every op
// that covers bytes of the stretch alone costs what its length alone decides: a back-reference
// of 2 to 17 bytes (from 17 to 20 back, a multiple of the period) or a literal of one byte,
// 2 bytes; a repeat of a multiple of the period, as in repeat_cost; any other op is no shorter
// than one of those that covers as much. So the ops before the first that leaves the stretch
// can go in any order, and the fewest bytes that code its positions are
//   cost[x] = min(W(y - x) + cost[y] for y from e - 64 to e),
// e the stretch's end, y where the first op that leaves it starts (or e), and W(L) the fewest
// bytes of ops of the stretch that cover L bytes. W depends on L and the period alone.
namespace stretch {

constexpr std::uint32_t max_period = 4;
// Where back-references from within the stretch start to be of any length.
constexpr std::uint32_t head[max_period + 1] = {0, 17, 18, 18, 20};
// How far before the stretch's end the first op that leaves it can start: a literal.
constexpr std::uint32_t exits = max_literal;
// The most ops a cover of a block's length has.
constexpr std::size_t max_cover_ops = 32;

// Ops of one kind in a stretch: each covers `stride` times 1 to `most` bytes for `cost` bytes
// of block. Lengths that no such op has (a repeat of one copy, of 2 to 9 copies where only
// long ones count) are covered as cheaply by a back-reference or a shorter repeat, so W does
// not change.
struct op_class {
  std::uint32_t stride;
  std::uint32_t most;
  std::uint32_t cost;
  std::uint32_t most_ops;  // the most a shortest cover needs; the last class has any number
};

struct kernel {
  op_class classes[5];
  std::uint32_t count;
};

// Per period: back-references, then repeats of each pattern size that the period divides.
// The numbers of ops beside the last class's that a shortest cover needs, at most, were found
// by comparing with a plain program over every length of a block.
constexpr kernel kernels[max_period] = {
    {{{1, max_backref, backref_cost, 1},
      {1, max_copies, 3, 1},
      {2, max_copies, 4, 1},
      {3, max_copies, 5, 2},
      {4, max_copies, 6, 0}},
     5},
    {{{1, max_backref, backref_cost, 2},
      {2, max_short_copies, 3, 1},
      {2, max_copies, 4, 1},
      {4, max_copies, 6, 0}},
     4},
    {{{1, max_backref, backref_cost, 3}, {3, max_copies, 5, 0}}, 2},
    {{{1, max_backref, backref_cost, 3}, {4, max_short_copies, 5, 1}, {4, max_copies, 6, 0}}, 3},
};

// A cover: per class, its ops and the multiples of its stride they add up to.
struct cover {
  std::uint32_t cost = UINT32_MAX;
  std::uint32_t ops[5] = {};
  std::uint32_t multiples[5] = {};
};

// The ops of one stride: their multiples of it lie in [least, most].
struct stride_group {
  std::uint32_t stride;
  std::uint32_t least;
  std::uint32_t most;
};

// Multiples k[g] in each group's range with sum of stride * k = length; groups in increasing
// stride, the first of stride 1 where there is one. Returns whether there are.
bool split(std::uint32_t length, const stride_group* groups, std::size_t count, std::uint32_t* k) {
  if (count == 0) return length == 0;
  const stride_group& g = groups[count - 1];
  std::uint32_t rest_least = 0;
  std::uint32_t rest_most = 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    rest_least += groups[i].stride * groups[i].least;
    rest_most += groups[i].stride * groups[i].most;
  }
  if (length < rest_least + g.stride * g.least) return false;
  // The multiples of this group that leave the rest a length in its range.
  const std::uint32_t low =
      std::max(g.least, length > rest_most ? (length - rest_most + g.stride - 1) / g.stride : 0);
  const std::uint32_t high = std::min(g.most, (length - rest_least) / g.stride);
  if (low > high) return false;
  // Groups below that hold four lengths of stride 1 or more in a row reach every length in
  // their range: their other strides leave gaps of 3 at most.
  const bool dense = groups[0].stride == 1 && groups[0].most - groups[0].least >= 3;
  if (count == 1 || dense) {
    k[count - 1] = low;
    return count == 1 ? g.stride * low == length
                      : split(length - g.stride * low, groups, count - 1, k);
  }
  // A single group below takes every length of its stride in its range: of the multiples
  // here, one in each residue modulo that stride is enough.
  if (count == 2) {
    for (std::uint32_t m = low; m <= high && m < low + groups[0].stride; ++m) {
      k[1] = m;
      if (split(length - g.stride * m, groups, 1, k)) return true;
    }
    return false;
  }
  // Else the lengths the rest reaches repeat every 12 away from its ends: a multiple as near
  // as 12 to either end of the range serves if any does.
  constexpr std::uint32_t near_ends = 12;
  for (std::uint32_t m = low; m <= high; ++m) {
    if (m == low + near_ends && high - low >= 2 * near_ends) m = high - near_ends + 1;
    k[count - 1] = m;
    if (split(length - g.stride * m, groups, count - 1, k)) return true;
  }
  return false;
}

// Whether the classes' ops in `c` cover `length` bytes; fills c.multiples.
bool covers(const kernel& kn, std::uint32_t length, cover& c) {
  stride_group groups[max_period];
  std::size_t count = 0;
  std::size_t group_of[5] = {};
  for (std::uint32_t stride = 1; stride <= max_period; ++stride) {
    stride_group g{stride, 0, 0};
    for (std::size_t i = 0; i < kn.count; ++i) {
      if (kn.classes[i].stride != stride || c.ops[i] == 0) continue;
      g.least += c.ops[i];
      g.most += c.ops[i] * kn.classes[i].most;
      group_of[i] = count;
    }
    if (g.most > 0) groups[count++] = g;
  }
  std::uint32_t k[max_period] = {};
  if (!split(length, groups, count, k)) return false;
  // Each group's multiples go to its classes, as many to each as its ops hold.
  for (std::size_t i = 0; i < kn.count; ++i) {
    if (c.ops[i] == 0) {
      c.multiples[i] = 0;
      continue;
    }
    std::uint32_t& left = k[group_of[i]];
    std::uint32_t others = 0;
    for (std::size_t j = i + 1; j < kn.count; ++j) {
      if (c.ops[j] > 0 && group_of[j] == group_of[i]) others += c.ops[j];
    }
    c.multiples[i] = std::min(left - others, c.ops[i] * kn.classes[i].most);
    left -= c.multiples[i];
  }
  return true;
}

// The numbers of ops of every class but the last that a shortest cover may have, with their
// cost and the most bytes they cover.
struct mix {
  std::uint32_t ops[5];
  std::uint32_t cost;
  std::uint32_t most;
};

constexpr std::size_t max_mixes = 24;

struct mixes {
  mix items[max_mixes];
  std::size_t count;
};

constexpr mixes mixes_of(const kernel& kn) {
  mixes m{};
  std::uint32_t ops[5] = {};
  const std::size_t last = kn.count - 1;
  for (;;) {
    mix& x = m.items[m.count++];
    for (std::size_t i = 0; i < last; ++i) {
      x.ops[i] = ops[i];
      x.cost += ops[i] * kn.classes[i].cost;
      x.most += ops[i] * kn.classes[i].stride * kn.classes[i].most;
    }
    std::size_t i = 0;
    while (i < last && ++ops[i] > kn.classes[i].most_ops) {
      ops[i] = 0;
      ++i;
    }
    if (i == last) return m;
  }
}

constexpr mixes all_mixes[max_period] = {mixes_of(kernels[0]), mixes_of(kernels[1]),
                                         mixes_of(kernels[2]), mixes_of(kernels[3])};

// The shortest cover of `length` bytes in a stretch of `period`: every mix of the other
// classes, and for the last class the fewest ops that can reach the length, or one or two more.
cover shortest_cover(std::uint32_t period, std::uint32_t length) {
  const kernel& kn = kernels[period - 1];
  const mixes& ms = all_mixes[period - 1];
  const std::size_t last = kn.count - 1;
  const op_class& bulk = kn.classes[last];
  const std::uint32_t per_op = bulk.stride * bulk.most;
  cover best;
  for (std::size_t k = 0; k < ms.count; ++k) {
    const mix& m = ms.items[k];
    const std::uint32_t fewest = length > m.most ? (length - m.most + per_op - 1) / per_op : 0;
    for (std::uint32_t ops = fewest; ops <= fewest + 2; ++ops) {
      const std::uint32_t cost = m.cost + ops * bulk.cost;
      if (cost >= best.cost) break;
      cover c;
      std::copy(m.ops, m.ops + last, c.ops);
      c.ops[last] = ops;
      if (covers(kn, length, c)) {
        c.cost = cost;
        best = c;
        break;
      }
    }
  }
  return best;
}

}  // namespace stretch

void put_literal(byte_writer& out, const byte* from, std::uint32_t length) {
  out.put(static_cast<byte>(literal_op | (length - 1)));
  out.put_bytes(from, length);
}

void put_backref(byte_writer& out, std::uint32_t distance, std::uint32_t length) {
  // Distance 2048 is written as 0.
  distance &= ring_mask;
  out.put(static_cast<byte>(distance >> 4));
  out.put(static_cast<byte>(((distance & 0x0F) << 4) | (length - min_backref)));
}

void put_repeat(byte_writer& out, const byte* pattern, std::uint32_t size, std::uint32_t copies) {
  const std::uint32_t count = copies - min_copies;
  const std::uint32_t size_bits = (size - 1) << 3;
  if (copies <= max_short_copies) {
    out.put(static_cast<byte>(short_repeat_op | size_bits | count));
  } else {
    out.put(static_cast<byte>(long_repeat_op | size_bits | (count >> 8)));
    out.put(static_cast<byte>(count & 0xFF));
  }
  out.put_bytes(pattern, size);
}

// A literal of one byte or a back-reference from `distance`, for `length` bytes (1 to 17).
void put_short_op(byte_writer& out, const byte* at, std::uint32_t distance, std::uint32_t length) {
  if (length == 1) {
    put_literal(out, at, 1);
  } else {
    put_backref(out, distance, length);
  }
}

// The fewest bytes of ops from x, inside stretch u, to the end of the first op that leaves it
// (or to its end): the least over the starts y of that op of W(y - x) + cost[y]. Returns
// that y, and the cover of y - x bytes.
std::uint32_t stretch_exit(const shortest_tables& t, const shortest_uniform& u, std::uint32_t x,
                           stretch::cover& cover) {
  std::uint32_t best = UINT32_MAX;
  std::uint32_t exit = u.end;
  for (std::uint32_t j = 0; j <= stretch::exits && u.end - j >= x; ++j) {
    const stretch::cover c = stretch::shortest_cover(u.period, u.end - j - x);
    if (c.cost + t.cost[u.end - j] < best) {
      best = c.cost + t.cost[u.end - j];
      exit = u.end - j;
      cover = c;
    }
  }
  return exit;
}

// Writes the ops of a cover of the stretch u from x on: the repeats first, then the
// back-references and literals of one byte, which from the stretch's head on reach their
// length at any position. Returns where they end.
std::uint32_t put_cover(byte_writer& out, const byte* in, const shortest_uniform& u,
                        std::uint32_t x, const stretch::cover& c) {
  const stretch::kernel& kn = stretch::kernels[u.period - 1];
  const std::uint32_t distance = stretch::head[u.period];
  std::uint32_t shorts[stretch::max_cover_ops];  // the short ops' lengths, for after the repeats
  std::size_t short_count = 0;
  for (std::size_t i = 0; i < kn.count; ++i) {
    const stretch::op_class& k = kn.classes[i];
    std::uint32_t left = c.multiples[i];
    for (std::uint32_t op = c.ops[i]; op > 0; --op) {
      // As many as one op holds, leaving each op after it one.
      const std::uint32_t multiple = std::min(k.most, left - (op - 1));
      left -= multiple;
      if (i == 0 || multiple == 1) {
        shorts[short_count++] = k.stride * multiple;
      } else {
        put_repeat(out, in + x, k.stride, multiple);
        x += k.stride * multiple;
      }
    }
  }
  for (std::size_t k = 0; k < short_count; ++k) {
    put_short_op(out, in + x, distance, shorts[k]);
    x += shorts[k];
  }
  return x;
}

// The block that the chosen ops make, from 0 on. A position inside a span takes the op of the
// position it stands for, a back-reference from the span's distance; one that settles a
// stretch of a short period writes its cover to the exit.
encode_result write_block(byte_view in, byte_span dst, const shortest_tables& t,
                          std::size_t span_count) {
  byte_writer out(dst);
  out.put(0);
  out.put(0);
  shortest_detail::span_cursor spans(t.spans, span_count);
  for (std::uint32_t x = 0; x < in.size;) {
    std::uint32_t op = x;
    std::uint32_t from = link_distance(t.link[x]);
    if (const shortest_span* span = spans.holding(x)) {
      op = shortest_detail::span_image(*span, x);
      from = span->source;
    }
    const std::uint32_t length = t.step[op];
    const byte kind = t.kind[op];
    if (kind == uniform_kind) {
      const shortest_uniform& u = t.uniform[length];
      stretch::cover cover;
      const std::uint32_t exit = stretch_exit(t, u, x, cover);
      put_cover(out, in.data, u, x, cover);
      x = exit;
      continue;
    }
    if (kind == literal_kind) {
      put_literal(out, in.data + x, length);
    } else if (kind == backref_kind) {
      put_backref(out, from, length);
    } else {
      const std::uint32_t size = kind - repeat_kind + 1;
      put_repeat(out, in.data + x, size, length / size);
    }
    x += length;
  }
  if (out.overflowed()) return encode_result{codec_status::packed_too_large, 0};
  const std::size_t length = out.size - header_size;
  out.patch(0, static_cast<byte>(length & 0xFF));
  out.patch(1, static_cast<byte>(length >> 8));
  return encode_result{codec_status::ok, out.size};
}

// The cost of a repeat of `size` bytes, `copies` times.
std::uint32_t repeat_cost(std::uint32_t size, std::uint32_t copies) {
  return (copies <= max_short_copies ? 1 : 2) + size;
}

// Every length of every op at every position; back-references from every distance, read as
// the decoder reads the ring.
encode_result shortest_plain(byte_view in, byte_span dst, shortest_tables& t) {
  if (in.size > max_block_size) return encode_result{codec_status::packed_too_large, 0};
  const byte* s = in.data;
  const std::uint32_t n = static_cast<std::uint32_t>(in.size);
  t.cost[n] = header_cost;
  for (std::uint32_t x = n; x-- > 0;) {
    choice best;
    shortest_detail::offer_literals(best, t.cost, x, n, max_literal, literal_kind);
    const std::uint32_t cap = std::min(max_backref, n - x);
    std::uint32_t longest = 0;
    for (std::uint32_t d = 1; d <= ring_size && longest < cap; ++d) {
      const std::uint32_t m = ring_match(s, x, d, cap);
      if (m > longest) {
        longest = m;
        t.link[x] = make_link(m, d);
      }
    }
    for (std::uint32_t length = min_backref; length <= longest; ++length)
      best.offer(backref_cost + t.cost[x + length], backref_kind, length);
    for (std::uint32_t size = 1; size <= max_pattern; ++size) {
      for (std::uint32_t copies = 2; copies <= max_copies && x + copies * size <= n; ++copies) {
        if (std::memcmp(s + x, s + x + (copies - 1) * size, size) != 0) break;
        best.offer(repeat_cost(size, copies) + t.cost[x + copies * size],
                   static_cast<byte>(repeat_kind + size - 1), copies * size);
      }
    }
    keep(t, x, best);
  }
  return write_block(in, dst, t, 0);
}

// The longest back-reference at every position and a distance that gives it.
// - Distances 1 to 16 run into the bytes of 2048 positions before: each one whose first byte
//   matches is read as the ring holds it.
// - From distance 17 on a back-reference reads the input from x - D on, or zeros where that
//   lies before position 0. Positions are chained newest first by their first three bytes
//   (hashed), 17 positions late, so that a walk meets only distances of 17 or more; a pair
//   alone comes from the newest position with the same two bytes. Every position in reach is
//   measured, up to the first that reaches the cap. In a run of one byte value no position
//   matches more than the run's first one in reach, except the one whose run ends where x's
//   does: those two are measured and the walk goes on before the run.
// - Inputs of few symbols or many repeats make the chains of three bytes long. Once the walks
//   of a chain grow long, positions are chained by a longer key too (4, 5, 7, 10, then 13 bytes):
//   every match at least as long as a chain's key is in that chain. A search walks the chain
//   of the longest key first, down to the first chain whose key the best match so far reaches
//   or passes by no more than one: that chain holds every longer match.
// - Before position 2048 the zeros before the input serve as a source of 17 zeros, and the
//   distances whose source starts in them and runs into the input are read as the ring holds
//   them.
// - The match at x - 1 from a distance of 17 or more is one byte shorter at x from there, a
//   start for the best.
// The heads of the chains are emptied for each input and each link is written before a walk
// reads it. The pairs are not emptied: a position found there is measured like the others,
// so an entry left by an earlier input can only be a true match.
class backref_search {
 public:
  backref_search(byte_view in, shortest_tables& t)
      : s_(in.data), n_(static_cast<std::uint32_t>(in.size)), t_(t) {
    std::memset(t_.chain_head[0], 0xFF, sizeof t_.chain_head[0]);
  }

  // Fills reach and source (the distance) for every position outside the long repeats that
  // it records, and returns how many there are. `measure_all` picks how a chain walk passes
  // over positions that cannot beat the best so far (see walk): both ways find the same match.
  template <bool measure_all>
  ROMCODEC_SHORTEST_INLINE std::size_t run() {
    std::size_t repeats = 0;
    for (std::uint32_t x = 0; x < n_;) {
      file_through<measure_all>(x);
      std::uint32_t distance = 0;
      const std::uint32_t length = longest<measure_all>(x, distance);
      t_.link[x] = make_link(length >= min_backref ? length : 0, distance);
      carried_ = length;
      carried_distance_ = distance;
      if (length == max_backref && repeats < max_repeats &&
          find_repeat(x, distance, t_.repeats[repeats])) {
        const shortest_repeat& r = t_.repeats[repeats++];
        x = r.last + 1;
        carried_distance_ = r.distance;
        continue;
      }
      ++x;
    }
    return repeats;
  }

 private:
  static constexpr std::size_t max_repeats =
      sizeof(shortest_tables::repeats) / sizeof(shortest_tables::repeats[0]);
  // Repeats shorter than this are searched position by position; no more of the longer ones
  // than max_repeats fit a block.
  static constexpr std::uint32_t long_repeat = max_block_size / max_repeats;
  // The chains' key lengths, shortest first.
  static constexpr std::size_t levels = shortest_limits::chain_lengths;
  static constexpr std::uint32_t key_lengths[levels] = {3, 4, 5, 7, 10, 13};
  // Positions walked in a chain over a stretch of searches past which the next longer key
  // pays for its filing.
  static constexpr std::uint32_t walk_sample = 256;
  static constexpr std::uint32_t long_walks = 6 * walk_sample;

  // Files the runs and pairs of the positions up to x - 17 not filed yet, from the oldest any
  // later search reaches.
  template <bool measure_all>
  ROMCODEC_SHORTEST_INLINE void file_through(std::uint32_t x) {
    if (x < plain_distance) return;
    const std::uint32_t last = x - plain_distance;
    if (filed_ + ring_size < last) filed_ = last - ring_size;
    for (; filed_ <= last; ++filed_) {
      t_.pair_head[pair_key(filed_)] = static_cast<std::uint16_t>(filed_);
      file_run<measure_all>(filed_);
    }
  }

  // A long repeat that starts at x, where a back-reference from `distance` reaches 17 bytes:
  // from a distance of 17 or more that reads the input (a multiple of a nearer one), or the
  // zeros before the input. Fills `r` and says whether there is one of long_repeat positions.
  bool find_repeat(std::uint32_t x, std::uint32_t distance, shortest_repeat& r) {
    if (distance == ring_size && x < ring_size) {
      // The zeros before the input serve every position whose 17 bytes are zeros and lie
      // before position 2048.
      const std::uint32_t end =
          x + static_cast<std::uint32_t>(match_length(s_ + x, s_ + x + 1, 0, n_ - x - 1)) + 1;
      const std::uint32_t last = std::min(end - max_backref, ring_size - plain_distance);
      r = shortest_repeat{x, last, end, ring_size, 1};
      return last >= x + long_repeat;
    }
    const std::uint32_t d = distance * ((plain_distance + distance - 1) / distance);
    // Every position of a repeat too short from its first is in it from d back as far, and
    // shorter still.
    if (d == short_period_ && x <= short_last_) return false;
    if (d > x || std::memcmp(s_ + x - d, s_ + x, max_backref) != 0) return false;
    const std::uint32_t end =
        x + max_backref +
        static_cast<std::uint32_t>(
            match_length(s_ + x + max_backref - d, s_ + x + max_backref, 0, n_ - x - max_backref));
    r = shortest_repeat{x, end - max_backref, end, d, d};
    if (r.last >= x + long_repeat) return true;
    short_period_ = d;
    short_last_ = r.last;
    return false;
  }

  // Where position p's link lies: the ring holds every link a walk reaches unchanged, since
  // no position filed yet is a ring's length newer than the oldest one in reach.
  static std::uint32_t link(std::uint32_t p) {
    return p & static_cast<std::uint32_t>(shortest_limits::chain_ring - 1);
  }

  std::uint32_t pair_key(std::uint32_t p) const {
    return static_cast<std::uint32_t>(s_[p]) << 8 | s_[p + 1];
  }

  // The hashed key of the `length` bytes at p (3 to 16 of them, all inside the input). With
  // `room`, the caller knows that 16 bytes from p lie inside, as they do for every position a
  // chain files (17 before the one searched for).
  template <std::uint32_t length, bool room = false>
  std::uint32_t key(std::uint32_t p) const {
    static_assert(length >= 3 && length <= 16);
    std::uint64_t low = 0;
    if (room || length >= 8 || p + 8 <= n_) {
      low = load_le<std::uint64_t>(s_ + p);
      if constexpr (length < 8) low &= (std::uint64_t{1} << (8 * length)) - 1;
    } else {
      for (std::uint32_t k = 0; k < length && k < 8; ++k)
        low |= std::uint64_t{s_[p + k]} << (8 * k);
    }
    std::uint64_t high = 0;
    if constexpr (length > 8) {
      high = load_le<std::uint64_t>(s_ + p + length - 8) >> (8 * (16 - length));
    }
    return static_cast<std::uint32_t>(
        hash_key(low ^ (high * 0xC2B2AE3D27D4EB4Full), shortest_limits::chain_hash_bits));
  }

  // Files the positions up to x - 17 in every chain that searches walk, from the oldest any
  // search from x on reaches, all chains in one pass over the positions. A chain added since
  // the last filing first takes the positions in reach that the others hold.
  ROMCODEC_SHORTEST_INLINE void file_chains_through(std::uint32_t x) {
    const std::uint32_t last = x - plain_distance;
    if (chains_filed_ + ring_size < last) chains_filed_ = last - ring_size;
    if (levels_filed_ < chained_) {
      const std::uint32_t oldest = last > ring_size ? last - ring_size : 0;
      const std::uint32_t through = chains_filed_;
      for (; levels_filed_ < chained_; ++levels_filed_) {
        std::memset(t_.chain_head[levels_filed_], 0xFF, sizeof t_.chain_head[levels_filed_]);
        for (std::uint32_t p = oldest; p < through; ++p)
          file_level_at(levels_filed_, p);
      }
    }
    switch (chained_) {
      case 1:
        return file_levels<1>(last);
      case 2:
        return file_levels<2>(last);
      case 3:
        return file_levels<3>(last);
      case 4:
        return file_levels<4>(last);
      case 5:
        return file_levels<5>(last);
      default:
        return file_levels<levels>(last);
    }
  }

  // Files chains_filed_ .. last in the chains of the `count` shortest keys.
  template <std::size_t count>
  void file_levels(std::uint32_t last) {
    for (; chains_filed_ <= last; ++chains_filed_)
      file_levels_at<count>(chains_filed_, std::make_index_sequence<count>{});
  }

  template <std::size_t count, std::size_t... level>
  void file_levels_at(std::uint32_t p, std::index_sequence<level...>) {
    (file_at<level>(p), ...);
  }

  template <std::size_t level>
  void file_at(std::uint32_t p) {
    std::uint16_t& head = t_.chain_head[level][key<key_lengths[level], true>(p)];
    t_.chain_next[level][link(p)] = head;
    head = static_cast<std::uint16_t>(p);
  }

  void file_level_at(std::size_t level, std::uint32_t p) {
    switch (level) {
      case 0:
        return file_at<0>(p);
      case 1:
        return file_at<1>(p);
      case 2:
        return file_at<2>(p);
      case 3:
        return file_at<3>(p);
      case 4:
        return file_at<4>(p);
      default:
        return file_at<5>(p);
    }
  }

  // Where the run of equal bytes that p lies in starts, from that of p - 1 when it is filed
  // too, else looking back as far as any search reaches. A walk reads it only for positions
  // in a run: for them alone, or with `every`, for every position (p itself where p - 1
  // differs) without the branches whose outcome the bytes decide.
  template <bool every>
  void file_run(std::uint32_t p) {
    if (every && p > 0 && run_filed_ + 1 == p) {
      const std::uint32_t after = 0u - static_cast<std::uint32_t>(s_[p - 1] == s_[p]);
      const std::uint32_t first = p ^ ((p ^ t_.run_first[link(p - 1)]) & after);
      t_.run_first[link(p)] = static_cast<std::uint16_t>(first);
      run_filed_ = p;
      return;
    }
    std::uint32_t first = p;
    const bool after = p > 0 && s_[p - 1] == s_[p];
    if (!every && !after && s_[p + 1] != s_[p]) return;
    if (after) {
      if (run_filed_ + 1 == p) {
        first = t_.run_first[link(p - 1)];
      } else {
        const std::uint32_t oldest = p > ring_size ? p - ring_size : 0;
        while (first > oldest && s_[first - 1] == s_[p])
          --first;
      }
    }
    t_.run_first[link(p)] = static_cast<std::uint16_t>(first);
    run_filed_ = p;
  }

  struct best_match {
    std::uint32_t length;
    std::uint32_t distance;
    std::uint32_t cap;

    void offer(std::uint32_t m, std::uint32_t d) {
      if (m > length) {
        length = m;
        distance = d;
      }
    }
    // The same, where whether m is longer is a guess the processor would often get wrong.
    void offer_without_branch(std::uint32_t m, std::uint32_t d) {
      const std::uint32_t longer = 0u - static_cast<std::uint32_t>(m > length);
      length ^= (length ^ m) & longer;
      distance ^= (distance ^ d) & longer;
    }
    bool done() const { return length >= cap; }
  };

  template <bool measure_all>
  ROMCODEC_SHORTEST_INLINE std::uint32_t longest(std::uint32_t x, std::uint32_t& distance) {
    best_match best{0, 0, std::min(max_backref, n_ - x)};
    if (best.cap < min_backref) return 0;
    // The one at x - 1, a byte shorter from the same distance, when that reads the input.
    if (carried_ > min_backref && carried_distance_ >= plain_distance && carried_distance_ <= x) {
      best.distance = carried_distance_;
      best.length = static_cast<std::uint32_t>(
          match_length(s_ + x - best.distance, s_ + x, carried_ - 1, best.cap));
    }
    if (!best.done()) offer_near(x, best);
    if (x < ring_size && s_[x] == 0 && !best.done()) offer_zeros(x, best);
    if (x >= plain_distance && !best.done()) offer_plain<measure_all>(x, best);
    distance = best.distance;
    return best.length;
  }

  // The back-reference at x from distance d < 17, as the ring holds it: the input up to x,
  // then the bytes from 2048 positions before x on.
  std::uint32_t near_length(std::uint32_t x, std::uint32_t d, std::uint32_t cap) const {
    if (x < ring_size + plain_distance) return ring_match(s_, x, d, cap);
    const std::uint32_t own = std::min(d, cap);
    const std::uint32_t t = static_cast<std::uint32_t>(match_length(s_ + x - d, s_ + x, 0, own));
    if (t < own || own == cap) return t;
    return t + static_cast<std::uint32_t>(match_length(s_ + x - ring_size, s_ + x + d, 0, cap - d));
  }

  ROMCODEC_SHORTEST_INLINE void offer_near(std::uint32_t x, best_match& best) const {
    if (x < plain_distance) {
      for (std::uint32_t d = 1; d < plain_distance && !best.done(); ++d) {
        if (ring_byte(s_, x, d, 0) == s_[x]) best.offer(ring_match(s_, x, d, best.cap), d);
      }
      return;
    }
    const bool early = x < ring_size + plain_distance;
#if ROMCODEC_SSE2
    if (!early && x + 16 <= n_) {
      offer_all_near(x, best);
      return;
    }
#endif
    // One bit per distance whose first byte matches: bit 16 - d for in[x - d].
    std::uint32_t same = 0;
    for (std::uint32_t d = 1; d < plain_distance; ++d)
      same |= std::uint32_t{s_[x - d] == s_[x]} << (16 - d);
    while (same != 0 && !best.done()) {
      const std::uint32_t bit = 31 - static_cast<std::uint32_t>(__builtin_clz(same));
      same &= ~(1u << bit);
      const std::uint32_t d = 16 - bit;
      // Only a longer match counts, and it must agree one byte past the best so far.
      const std::uint32_t t = best.length;
      const byte held = early   ? ring_byte(s_, x, d, t)
                        : t < d ? s_[x - d + t]
                                : s_[x - d + t - ring_size];
      if (held == s_[x + t]) best.offer(near_length(x, d, best.cap), d);
    }
  }

#if ROMCODEC_SSE2
  // Every distance 1 to 16 at once, from position 2065 on with 16 bytes at x: lane i stands
  // for distance 16 - i, and for each byte t in turn holds whether the ring's byte there
  // matches in[x + t], while all bytes before it have. The ring's byte t from distance d is
  // in[x - d + t] for t < d, else in[x - 2048 + t - d]: in the 16 bytes before x followed by
  // the 16 from x - 2048, that is byte i + t for every t. The bytes are tested in turn
  // until no lane is left.
  void offer_all_near(std::uint32_t x, best_match& best) const {
    const __m128i before = load16(s_ + x - 16);
    __m128i alike = _mm_cmpeq_epi8(before, _mm_set1_epi8(static_cast<char>(s_[x])));
    if (_mm_movemask_epi8(alike) == 0) return;
    alignas(16) byte ring[32];
    _mm_store_si128(reinterpret_cast<__m128i*>(ring), before);
    _mm_store_si128(reinterpret_cast<__m128i*>(ring + 16), load16(s_ + x - ring_size));
    // Whether the ring's byte t from each distance matches.
    const auto matches = [&](std::uint32_t t) {
      return _mm_cmpeq_epi8(load16(ring + t), _mm_set1_epi8(static_cast<char>(s_[x + t])));
    };
    // Only a longer match counts, and it must agree one byte past the best so far: the
    // distances that do not are left out from the start.
    alike = _mm_and_si128(alike, matches(best.length));
    if (_mm_movemask_epi8(alike) == 0) return;
    // The lanes still alike after byte t - 1 are those whose match is t bytes or longer: the
    // byte where none is left is the longest's length, and the lanes before it have it.
    std::uint32_t longest = 1;
    for (; longest < best.cap; ++longest) {
      const __m128i longer = _mm_and_si128(alike, matches(longest));
      if (_mm_movemask_epi8(longer) == 0) break;
      alike = longer;
    }
    if (longest <= best.length) return;
    const std::uint32_t lanes = static_cast<std::uint32_t>(_mm_movemask_epi8(alike));
    best.offer(longest, 16 - lowest_set_bit(lanes));
  }
#endif

  // Before position 2048: the sources that start among the zeros before the input.
  void offer_zeros(std::uint32_t x, best_match& best) const {
    // 17 zeros or more before position 0 stand 2048 back, all alike.
    if (x + plain_distance <= ring_size) {
      static constexpr byte zeros[max_backref] = {};
      best.offer(static_cast<std::uint32_t>(match_length(s_ + x, zeros, 0, best.cap)), ring_size);
    }
    // Sources that start fewer than 17 before position 0 run into the input.
    const std::uint32_t farthest = std::min(ring_size, x + plain_distance - 1);
    for (std::uint32_t d = std::max(plain_distance, x + 1); d <= farthest && !best.done(); ++d)
      best.offer(ring_match(s_, x, d, best.cap), d);
  }

  // Positions from 17 to 2048 back, through the chains from the longest key down; else x's
  // pair alone.
  template <bool measure_all>
  ROMCODEC_SHORTEST_INLINE void offer_plain(std::uint32_t x, best_match& best) {
    const std::uint32_t lo = x > ring_size ? x - ring_size : 0;
    const std::uint32_t hi = x - plain_distance;
    // Without a position in reach that starts with x's pair there is no match at all.
    const std::uint32_t pair = t_.pair_head[pair_key(x)];
    if (pair < lo || pair > hi || s_[pair] != s_[x] || s_[pair + 1] != s_[x + 1]) return;
    file_chains_through(x);
    std::uint32_t run = 0;  // measured by the first walk that meets a position in reach
    if (chained_ > 5 && walk_level<5, measure_all>(x, run, lo, hi, best)) return;
    if (chained_ > 4 && walk_level<4, measure_all>(x, run, lo, hi, best)) return;
    if (chained_ > 3 && walk_level<3, measure_all>(x, run, lo, hi, best)) return;
    if (chained_ > 2 && walk_level<2, measure_all>(x, run, lo, hi, best)) return;
    if (chained_ > 1 && walk_level<1, measure_all>(x, run, lo, hi, best)) return;
    if (walk_level<0, measure_all>(x, run, lo, hi, best)) return;
    best.offer(min_backref, x - pair);
  }

  // The bytes from x on, up to `cap`, that equal the one at x: without a loop whose end the
  // bytes decide where 16 bytes follow x.
  std::uint32_t run_at(std::uint32_t x, std::uint32_t cap) const {
    const byte* here = s_ + x;
#if ROMCODEC_SSE2
    if (cap == max_backref) {
      const std::uint32_t alike =
          equal_bytes16(load16(here + 1), _mm_set1_epi8(static_cast<char>(here[0])));
      return 1 + lowest_set_bit(~alike | 0x10000u);
    }
#endif
    std::uint32_t run = 1;
    while (run < cap && here[run] == here[0])
      ++run;
    return run;
  }

  // Walks one level's chain, when its key fits before the cap; true when no shorter key's
  // chain can hold a longer match: the best reaches the key, or passes it by one less.
  template <std::size_t level, bool measure_all>
  ROMCODEC_SHORTEST_INLINE bool walk_level(std::uint32_t x, std::uint32_t& run, std::uint32_t lo,
                                           std::uint32_t hi, best_match& best) {
    constexpr std::uint32_t length = key_lengths[level];
    if (best.cap < length) return false;
    const bool enough = best.length + 1 >= length;
    const std::uint32_t steps = walk<measure_all>(
        x, run, length, lo, hi, t_.chain_head[level][key<length>(x)], t_.chain_next[level], best);
    if (level + 1 == chained_ && level + 1 < levels) weigh_walks(steps);
    return enough || best.length >= length;
  }

  // Counts the positions that the walks of the longest key's chain take, a stretch of
  // searches at a time, and chains the next longer key once they are many.
  void weigh_walks(std::uint32_t steps) {
    walked_ += steps;
    if (++walks_ < walk_sample) return;
    if (walked_ > long_walks) ++chained_;
    walks_ = 0;
    walked_ = 0;
  }

  // The positions lo..hi of one chain, newest first from `j`; returns how many it looked at.
  // `run` is run_at(x, best.cap), or 0 until a walk of x's chains first needs it.
  // A position beats the best only if it agrees one byte past it. Testing that byte first
  // skips most positions at the cost of a branch, which the processor guesses wrong about as
  // often as the bytes agree by chance; with measure_all every position is measured in full
  // (where 17 bytes follow x) and kept without a branch instead. Both keep the first position
  // of the longest match and stop at the same point, so they find the same match and walk
  // the same steps.
  template <bool measure_all>
  ROMCODEC_SHORTEST_INLINE std::uint32_t walk(std::uint32_t x, std::uint32_t& run,
                                              std::uint32_t key_length, std::uint32_t lo,
                                              std::uint32_t hi, std::uint32_t j,
                                              const std::uint16_t* next, best_match& best) const {
    if (j > hi || j < lo) return 0;
    if (run == 0) run = run_at(x, best.cap);
    const byte* here = s_ + x;
    // The bytes at x alike with the first, when they fill the key.
    const bool in_run = run >= key_length && run < best.cap;
    std::uint32_t below = hi + 1;
    std::uint32_t steps = 0;
    for (; j < below && j >= lo; j = next[link(j)]) {
      ++steps;
      below = j;
      const byte* there = s_ + j;
      if (in_run && std::memcmp(there, here, key_length) == 0) {
        // j lies in a run of x's byte that ends at `end`; x's run is `run` long.
        const std::uint32_t first = std::max<std::uint32_t>(lo, t_.run_first[link(j)]);
        const std::uint32_t end = run_end(j + key_length, x, here[0]);
        // Its first position matches `run` bytes (or fewer, if the run is short), and the one
        // whose run ends where x's does may match more.
        best.offer(std::min(end - first, run), x - first);
        if (end >= first + run && end - run <= hi) {
          best.offer(static_cast<std::uint32_t>(match_length(s_ + end - run, here, run, best.cap)),
                     x + run - end);
        }
        if (best.done()) return steps;
        below = first;
        j = first;
        continue;
      }
#if ROMCODEC_SSE2
      if constexpr (measure_all) {
        if (best.cap == max_backref) {
          best.offer_without_branch(full_match(there, here), x - j);
          if (best.done()) return steps;
          continue;
        }
      }
#endif
      // Only a longer match counts, and it must agree one byte past the best so far.
      if (there[best.length] != here[best.length]) continue;
      best.offer(static_cast<std::uint32_t>(match_length(there, here, 0, best.cap)), x - j);
      if (best.done()) return steps;
    }
    return steps;
  }

#if ROMCODEC_SSE2
  // How many of the 17 bytes from `there` and from `here` agree before the first that does
  // not; both have 17 bytes.
  static std::uint32_t full_match(const byte* there, const byte* here) {
    const std::uint32_t alike = equal_bytes16(load16(there), load16(here));
    const std::uint32_t m = lowest_set_bit(~alike | 0x10000u);
    return m + static_cast<std::uint32_t>(m == 16 && there[16] == here[16]);
  }
#endif

  // The first position from `from` on, up to `last`, that does not hold `value`.
  std::uint32_t run_end(std::uint32_t from, std::uint32_t last, byte value) const {
    const std::uint64_t all = 0x0101010101010101ull * value;
    std::uint32_t p = from;
    for (; p + 8 <= last; p += 8) {
      const std::uint64_t diff = load_le<std::uint64_t>(s_ + p) ^ all;
      if (diff != 0) return p + lowest_set_bit(diff) / 8;
    }
    while (p < last && s_[p] == value)
      ++p;
    return p;
  }

  const byte* s_;
  std::uint32_t n_;
  shortest_tables& t_;
  std::uint32_t filed_ = 0;  // positions below this are filed, or older than any search reaches
  std::uint32_t run_filed_ = UINT32_MAX;  // the last position whose run start is filed
  std::uint32_t carried_ = 0;
  std::uint32_t carried_distance_ = 0;
  // The period and last position of the last repeat found too short, from distance 17 on.
  std::uint32_t short_period_ = 0;
  std::uint32_t short_last_ = 0;
  std::size_t chained_ = 1;  // the chains that searches walk, from the shortest key
  // The positions below this are filed in the chains of the shortest levels_filed_ keys, or
  // older than any search reaches.
  std::uint32_t chains_filed_ = 0;
  std::size_t levels_filed_ = 0;
  std::uint32_t walks_ = 0;
  std::uint32_t walked_ = 0;
};

// What a position offers the program: the longest literal, the longest back-reference (0 for
// none) and the copies of each pattern size (0 for fewer than 2). Two positions that offer
// the same get the same choice, their costs shifted alike.
struct offer {
  std::uint32_t literal;
  std::uint32_t reach;
  std::uint32_t copies[max_pattern];

  bool operator==(const offer& o) const {
    return literal == o.literal && reach == o.reach &&
           std::equal(copies, copies + max_pattern, o.copies);
  }
  bool operator!=(const offer& o) const { return !(*this == o); }

  // The farthest any op but a literal reaches.
  std::uint32_t farthest() const {
    std::uint32_t far = reach;
    for (std::uint32_t size = 1; size <= max_pattern; ++size)
      far = std::max(far, size * copies[size - 1]);
    return far;
  }
};

// The bytes from x on that repeat with each period 1 to 4, counted up to a little past the
// longest repeat, which is all that an offer reads.
struct stretches {
  static constexpr std::uint32_t counted = max_pattern * max_copies + max_pattern;
  std::uint32_t bytes[max_pattern] = {};

  // From those at x + 1 to those at x.
  void step(const byte* s, std::uint32_t n, std::uint32_t x) {
    if (x + max_pattern < n) {
      const byte first = s[x];
      for (std::uint32_t size = 1; size <= max_pattern; ++size) {
        std::uint32_t& b = bytes[size - 1];
        // b never passes counted, so this is the least of b + 1 and counted.
        b = s[x + size] == first ? b + (b < counted) : size;
      }
      return;
    }
    for (std::uint32_t size = 1; size <= max_pattern; ++size) {
      std::uint32_t& b = bytes[size - 1];
      b = x + size < n && s[x + size] == s[x] ? std::min(b + 1, counted) : std::min(size, n - x);
    }
  }

  // Whether some pattern size repeats at least twice from x.
  bool any_copies() const {
    return bytes[0] >= 2 || bytes[1] >= 4 || bytes[2] >= 6 || bytes[3] >= 8;
  }

  // The same, measured at x directly.
  void measure(const byte* s, std::uint32_t n, std::uint32_t x) {
    for (std::uint32_t size = 1; size <= max_pattern; ++size) {
      bytes[size - 1] =
          n - x <= size
              ? n - x
              : size + static_cast<std::uint32_t>(match_length(
                           s + x, s + x + size, 0, std::min(counted - size, n - x - size)));
    }
  }

  // The bytes from x on that they looked at.
  std::uint32_t extent() const { return *std::max_element(bytes, bytes + max_pattern) + 1; }
};

#if ROMCODEC_SSE2
// The same four counts, as 16-bit lanes 0 to 3 of a register (they never pass 8200).
struct packed_stretches {
  __m128i bytes;

  explicit packed_stretches(const stretches& at) {
    const __m128i wide = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at.bytes));
    bytes = _mm_packs_epi32(wide, wide);
  }

  void store(stretches& at) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at.bytes),
                     _mm_unpacklo_epi16(bytes, _mm_setzero_si128()));
  }

  // As stretches::step, with the 4 bytes after x inside the input.
  void step(const byte* s, std::uint32_t x) {
    const __m128i ahead =
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(load_le<std::uint32_t>(s + x + 1))),
                          _mm_setzero_si128());
    const __m128i alike = _mm_cmpeq_epi16(ahead, _mm_set1_epi16(s[x]));
    const __m128i longer = _mm_min_epi16(_mm_add_epi16(bytes, _mm_set1_epi16(1)),
                                         _mm_set1_epi16(static_cast<short>(stretches::counted)));
    bytes = _mm_or_si128(_mm_and_si128(alike, longer),
                         _mm_andnot_si128(alike, _mm_setr_epi16(1, 2, 3, 4, 0, 0, 0, 0)));
  }

  bool any_copies() const {
    const __m128i least = _mm_setr_epi16(1, 3, 5, 7, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF);
    return _mm_movemask_epi8(_mm_cmpgt_epi16(bytes, least)) != 0;
  }
};
#endif

// A sliding minimum kept from one position of its op kind to the next; a use anywhere else
// refills it.
struct lazy_window {
  backward_minimum window;
  std::uint32_t next = UINT32_MAX;  // the position that goes on from the last one added
};

// The least cost over the few positions that the lengths of a back-reference reach, 16 at
// most. Level k holds for each position y the least cost of y .. y + 2^k - 1 with its lowest
// position, so any such window is two overlapping spans of one level. Positions are added as
// the windows reach them, from the top down, and the newest are kept in a ring.
class short_minimum {
 public:
  // The least of cost[lo..hi] (1 to 16 positions, all of them final) and its position.
  shortest_window_entry least(std::uint32_t lo, std::uint32_t hi, const std::uint32_t* cost) {
    // A window past the top, or after a gap, starts afresh at its own top: entries of
    // positions below the top are then built from positions up to it alone, and a later
    // window either stays below it or starts afresh too.
    if (hi > top_ || lowest_ > hi + 1) {
      top_ = hi;
      lowest_ = hi + 1;
    }
    for (; lowest_ > lo; --lowest_)
      add(lowest_ - 1, cost[lowest_ - 1]);
    // Sixteen positions are two spans of eight.
    const unsigned k = std::min(levels - 1, 31 - static_cast<unsigned>(__builtin_clz(hi - lo + 1)));
    const std::uint64_t v =
        std::min(entries_[k][lo & mask], entries_[k][(hi + 1 - (1u << k)) & mask]);
    return shortest_window_entry{static_cast<std::uint32_t>(v),
                                 static_cast<std::uint32_t>(v >> 32)};
  }

 private:
  static constexpr unsigned levels = 4;
  // More than the 16 positions of a window and the 8 past it that its spans read.
  static constexpr std::uint32_t ring = 64;
  static constexpr std::uint32_t mask = ring - 1;

  // Adds position y and its cost below those added so far.
  void add(std::uint32_t y, std::uint32_t cost) {
    std::uint64_t v = std::uint64_t{cost} << 32 | y;
    entries_[0][y & mask] = v;
    for (unsigned k = 1; k < levels; ++k) {
      v = std::min(v, entries_[k - 1][(y + (1u << (k - 1))) & mask]);
      entries_[k][y & mask] = v;
    }
  }

  // Entries of positions above a window's top are read when the levels are built but never
  // used: what they hold does not matter.
  std::uint64_t entries_[levels][ring] = {};
  std::uint32_t lowest_ = UINT32_MAX;  // the lowest position added
  std::uint32_t top_ = 0;              // the highest position added since starting afresh
};

// The least common multiple of a and b, or 0 when it passes `limit`.
std::uint32_t common_multiple(std::uint32_t a, std::uint32_t b, std::uint32_t limit) {
  std::uint32_t x = a;
  std::uint32_t y = b;
  while (y != 0) {
    const std::uint32_t r = x % y;
    x = y;
    y = r;
  }
  const std::uint64_t m = std::uint64_t{a} / x * b;
  return m <= limit ? static_cast<std::uint32_t>(m) : 0;
}

// Counts the positions in a row, from x up, whose cost is the one `distance` above plus the
// same amount.
struct periodic_costs {
  std::uint32_t distance = 0;
  std::uint32_t alike = 0;
  std::uint32_t step_cost = 0;
  std::uint32_t wanted = 0;  // positions in a row before the next attempt to settle

  void reset(std::uint32_t d, std::uint32_t first_wanted) {
    distance = d;
    alike = 0;
    wanted = first_wanted;
  }

  // After cost[x]; true once as many positions as wanted are alike.
  bool count(const std::uint32_t* cost, std::uint32_t x, std::uint32_t n) {
    if (distance == 0 || x + distance > n || cost[x] < cost[x + distance]) {
      alike = 0;
      return false;
    }
    const std::uint32_t step = cost[x] - cost[x + distance];
    alike = alike > 0 && step == step_cost ? alike + 1 : 1;
    step_cost = step;
    return alike >= wanted;
  }
};

// The program from the end down, each op kind with its window.
// - A literal run never beats a back-reference of 17 and what follows: with 17 available only
//   a literal of one byte counts.
// - A repeat of 2 to 4 bytes whose bytes repeat with a smaller pattern size that divides its
//   own, no more than 2049 times, is no shorter than that repeat, which covers the same bytes:
//   a size none of whose repeats beats the smaller one is left out.
// - In a long repeat that the search recorded, the offers repeat with the repeat's period d
//   while what they read lies inside it. Once the costs of a stretch of positions as long as
//   their longest op repeat D positions on, for a multiple D of d, plus the same amount, the
//   same holds by induction for every position of the repeat below, and the op at each is
//   the one D on: the rest of the repeat below is settled as a span. D is d, or d times the
//   length of a back-reference of 17 over their common factor, since such back-references
//   pack most stretches of the repeat. Where every position offers the same, the most
//   efficient op's length serves as D too.
class last_bible_program {
 public:
  last_bible_program(byte_view in, shortest_tables& t, std::size_t repeat_count,
                     std::size_t uniform_count)
      : s_(in.data),
        n_(static_cast<std::uint32_t>(in.size)),
        t_(t),
        repeat_(repeat_count),
        uniform_(uniform_count) {
    literals_.window = backward_minimum(t.window[0], max_literal);
    std::size_t next = 1;
    for (std::uint32_t size = 1; size <= max_pattern; ++size) {
      for (std::uint32_t cls = 0; cls < size; ++cls)
        long_repeats_[size - 1][cls].window = backward_minimum(t.window[next++], max_copies);
    }
    plain_backrefs_.window = backward_minimum(t.window[next], max_backref - min_backref + 1);
  }

  // Fills cost, kind, step (and source in repeats) from n down to 0; returns the spans.
  ROMCODEC_SHORTEST_OUTLINE std::size_t run() {
    t_.cost[n_] = header_cost;
    for (std::uint32_t x = n_; x-- > 0;) {
      const shortest_uniform* uniform = uniform_at(x);
      if (uniform != nullptr && x + stretch::exits < uniform->end) {
        settle_uniform(*uniform);
        x = uniform->first;
        restart_at(x);
        continue;
      }
      const shortest_repeat* repeat = repeat_at(x);
      if (uniform == nullptr && repeat == nullptr) {
        // The positions down to the next repeat or stretch of a short period.
        std::uint32_t low = repeat_ > 0 ? t_.repeats[repeat_ - 1].last + 1 : 0;
        if (uniform_ > 0) low = std::max(low, t_.uniform[uniform_ - 1].end);
        run_plain(x, low);
        x = low;
        continue;
      }
      stretches_.step(s_, n_, x);
      const offer here = offer_at(x, stretches_, repeat);
      weigh(x, here);
      // The stretch of a short period that x lies in is settled as a whole.
      if (repeat != nullptr && uniform == nullptr && settle_below(x, here, *repeat)) {
        x = t_.spans[spans_ - 1].first;
        restart_at(x);
      }
    }
    std::reverse(t_.spans, t_.spans + spans_);
    return spans_;
  }

 private:
  // Positions hi down to lo, in no repeat nor stretch of a short period: the offers of weigh,
  // in its order, so the same choice at each, with what stays from one position to the next
  // kept at hand (most positions start no repeat either, and offer a literal and perhaps a
  // back-reference).
  ROMCODEC_SHORTEST_OUTLINE void run_plain(std::uint32_t hi, std::uint32_t lo) {
    const byte* s = s_;
    const std::uint32_t n = n_;
    const std::uint32_t* cost = t_.cost;
#if ROMCODEC_SSE2
    packed_stretches at(stretches_);
    const auto step = [&](std::uint32_t x) {
      if (x + max_pattern < n) return at.step(s, x);
      at.store(stretches_);
      stretches_.step(s, n, x);
      at = packed_stretches(stretches_);
    };
    const auto keep_stretches = [&] { at.store(stretches_); };
#else
    stretches& at = stretches_;
    const auto step = [&](std::uint32_t x) { at.step(s, n, x); };
    const auto keep_stretches = [] {};
#endif
    backward_minimum literals = literals_.window;
    std::uint32_t next = literals_.next;
    backward_minimum backrefs = plain_backrefs_.window;
    std::uint32_t backrefs_next = plain_backrefs_.next;
    std::uint32_t backrefs_top = plain_backrefs_top_;
    for (std::uint32_t x = hi + 1; x-- > lo;) {
      step(x);
      const bool copies = at.any_copies();
      const std::uint32_t reach = link_length(t_.link[x]);
      choice best;
      if (reach == max_backref) {
        best.offer(2 + cost[x + 1], literal_kind, 1);
      } else {
        const std::uint32_t top = x + std::min(max_literal, n - x);
        if (next != x) {
          std::uint32_t j = top;
          if (next > x && next < j) {
            j = next + 1;
          } else {
            literals.clear();
          }
          for (; j > x + 1; --j)
            literals.add(j, j + cost[j]);
        }
        next = x - 1;
        literals.add(x + 1, x + 1 + cost[x + 1]);
        literals.drop_above(top);
        best.offer(literals.least().value + 1 - x, literal_kind, literals.least().position - x);
      }
      if (reach >= min_backref) {
        // From one position to the next the window's top stays or comes down, but for a
        // longer back-reference than one byte past the one before: then it is filled afresh.
        // Its least is the lowest position of the least cost, as short_minimum's is.
        const std::uint32_t top = x + reach;
        if (backrefs_next == x && top <= backrefs_top) {
          backrefs.add(x + min_backref, cost[x + min_backref]);
          backrefs.drop_above(top);
        } else {
          backrefs.clear();
          for (std::uint32_t y = top + 1; y-- > x + min_backref;)
            backrefs.add(y, cost[y]);
        }
        backrefs_next = x - 1;
        backrefs_top = top;
        best.offer(backref_cost + backrefs.least().value, backref_kind,
                   backrefs.least().position - x);
      }
      if (copies) {
        keep_stretches();
        const offer here = offer_at(x, stretches_, nullptr);
        for (std::uint32_t size = 1; size <= max_pattern; ++size) {
          if (here.copies[size - 1] > 0)
            weigh_repeats(x, size, here.copies[size - 1], reach, here.copies[0], best);
        }
      }
      keep(t_, x, best);
    }
    keep_stretches();
    literals_.window = literals;
    literals_.next = next;
    plain_backrefs_.window = backrefs;
    plain_backrefs_.next = backrefs_next;
    plain_backrefs_top_ = backrefs_top;
  }

  // The stretch of a short period that x lies in, or null.
  const shortest_uniform* uniform_at(std::uint32_t x) {
    while (uniform_ > 0 && t_.uniform[uniform_ - 1].first > x)
      --uniform_;
    if (uniform_ == 0 || t_.uniform[uniform_ - 1].end <= x) return nullptr;
    return &t_.uniform[uniform_ - 1];
  }

  // The positions of stretch u from its first on as far as positions before it reach (a
  // literal's length): the cost of each from the exits, where every position from u.end - 64
  // on is settled. From the head on that is all; before it an op that ends before the head
  // may do better.
  void settle_uniform(const shortest_uniform& u) {
    const std::uint32_t h = stretch::head[u.period];
    const std::uint32_t top = u.first + max_literal;
    // W for every length from the exits back to the stretch's first position.
    const std::uint32_t shortest = u.end - stretch::exits - top;
    std::uint32_t w[max_literal + stretch::exits + 1];
    for (std::uint32_t length = shortest; length <= u.end - u.first; ++length)
      w[length - shortest] = stretch::shortest_cover(u.period, length).cost;
    const auto from_exits = [&](std::uint32_t x) {
      std::uint32_t best = UINT32_MAX;
      for (std::uint32_t j = 0; j <= stretch::exits; ++j)
        best = std::min(best, w[u.end - j - x - shortest] + t_.cost[u.end - j]);
      return best;
    };
    const byte index = static_cast<byte>(&u - t_.uniform);
    for (std::uint32_t x = top + 1; x-- > u.first;) {
      choice best;
      best.offer(from_exits(x), uniform_kind, index);
      if (x < u.first + h) weigh_head(x, u.first + h, best);
      keep(t_, x, best);
    }
  }

  // The ops from x, in a stretch's head, that end before `head`.
  void weigh_head(std::uint32_t x, std::uint32_t head, choice& best) {
    const std::uint32_t room = head - x;
    for (std::uint32_t length = 1; length < room && length <= max_literal; ++length)
      best.offer(1 + length + t_.cost[x + length], literal_kind, length);
    const shortest_repeat* repeat = repeat_at(x);
    std::uint32_t reach = link_length(t_.link[x]);
    if (repeat != nullptr) {
      reach = max_backref;
      set_distance(t_.link[x], repeat->distance);
    }
    for (std::uint32_t length = min_backref; length < room && length <= reach; ++length)
      best.offer(backref_cost + t_.cost[x + length], backref_kind, length);
    for (std::uint32_t size = 1; size <= max_pattern; ++size) {
      const byte kind = static_cast<byte>(repeat_kind + size - 1);
      for (std::uint32_t copies = min_copies; size * copies < room; ++copies) {
        if (std::memcmp(s_ + x, s_ + x + (copies - 1) * size, size) != 0) break;
        best.offer(repeat_cost(size, copies) + t_.cost[x + size * copies], kind, size * copies);
      }
    }
  }

  const shortest_repeat* repeat_at(std::uint32_t x) {
    while (repeat_ > 0 && t_.repeats[repeat_ - 1].first > x)
      --repeat_;
    if (repeat_ == 0 || t_.repeats[repeat_ - 1].last < x) return nullptr;
    return &t_.repeats[repeat_ - 1];
  }

  // The copies of the `size` bytes at a position, or 0 for fewer than 2.
  template <std::uint32_t size>
  static std::uint32_t copies_of(const stretches& at) {
    static_assert(size <= max_pattern);
    if (at.bytes[size - 1] < min_copies * size) return 0;
    return std::min(at.bytes[size - 1] / size, max_copies);
  }

  offer offer_at(std::uint32_t x, const stretches& at, const shortest_repeat* repeat) {
    std::uint32_t reach = link_length(t_.link[x]);
    if (repeat != nullptr) {
      reach = max_backref;
      set_distance(t_.link[x], repeat->distance);
    }
    offer o{std::min(max_literal, n_ - x), reach, {}};
    if (!at.any_copies()) return o;
    o.copies[0] = copies_of<1>(at);
    o.copies[1] = copies_of<2>(at);
    o.copies[2] = copies_of<3>(at);
    o.copies[3] = copies_of<4>(at);
    // The bytes that repeats of one byte, and of two, cover as well.
    const std::uint32_t ones = std::min(at.bytes[0], max_copies);
    const std::uint32_t twos = std::max(ones, std::min(at.bytes[1], 2 * max_copies));
    if (2 * o.copies[1] <= ones) o.copies[1] = 0;
    if (3 * o.copies[2] <= ones) o.copies[2] = 0;
    if (4 * o.copies[3] <= twos) o.copies[3] = 0;
    return o;
  }

  void weigh(std::uint32_t x, const offer& here) {
    choice best;
    weigh_literals(x, here, best);
    if (here.reach >= min_backref) {
      const shortest_window_entry least = backrefs_.least(x + min_backref, x + here.reach, t_.cost);
      best.offer(backref_cost + least.value, backref_kind, least.position - x);
    }
    // Most positions start no repeat at all: one test passes them by.
    if ((here.copies[0] | here.copies[1] | here.copies[2] | here.copies[3]) != 0) {
      for (std::uint32_t size = 1; size <= max_pattern; ++size) {
        if (here.copies[size - 1] > 0)
          weigh_repeats(x, size, here.copies[size - 1], here.reach, here.copies[0], best);
      }
    }
    keep(t_, x, best);
  }

  void weigh_literals(std::uint32_t x, const offer& here, choice& best) {
    if (here.reach == max_backref) {
      best.offer(2 + t_.cost[x + 1], literal_kind, 1);
      return;
    }
    backward_minimum& w = literals_.window;
    if (literals_.next != x) {
      // The window holds the positions from next + 2 up: after a few positions that did not
      // use it, those between are added; after many, or anywhere else, it is filled afresh.
      // The least depends on the positions in the window alone.
      std::uint32_t j = x + here.literal;
      if (literals_.next > x && literals_.next < j) {
        j = literals_.next + 1;
      } else {
        w.clear();
      }
      for (; j > x + 1; --j)
        w.add(j, j + t_.cost[j]);
    }
    literals_.next = x - 1;
    w.add(x + 1, x + 1 + t_.cost[x + 1]);
    w.drop_above(x + here.literal);
    best.offer(w.least().value + 1 - x, literal_kind, w.least().position - x);
  }

  // The repeats of `size` bytes at x; single_copies is the number of copies of one byte there.
  void weigh_repeats(std::uint32_t x, std::uint32_t size, std::uint32_t copies, std::uint32_t reach,
                     std::uint32_t single_copies, choice& best) {
    const byte kind = static_cast<byte>(repeat_kind + size - 1);
    // A short repeat never beats a back-reference of its length (2 bytes), nor, when it is of
    // 2 to 4 bytes, a long repeat of one byte that covers as much (3 bytes): only the lengths
    // that neither reaches count.
    const std::uint32_t short_copies = std::min(copies, max_short_copies);
    const std::uint32_t single =
        size > 1 && single_copies >= max_short_copies + 1 ? single_copies : 0;
    std::uint32_t c = 0;
    for (std::uint32_t k = std::max(min_copies, reach / size + 1); k <= short_copies; ++k) {
      const std::uint32_t length = k * size;
      if (length > max_short_copies && length <= single) continue;
      if (c == 0 || t_.cost[x + length] < t_.cost[x + c * size]) c = k;
    }
    if (c != 0) best.offer(1 + size + t_.cost[x + c * size], kind, c * size);
    if (copies <= max_short_copies) return;
    lazy_window& w = long_repeats_[size - 1][x % size];
    backward_minimum& window = w.window;
    if (w.next != x) {
      window.clear();
      for (std::uint32_t c = copies; c > max_short_copies + 1; --c)
        window.add(x + c * size, t_.cost[x + c * size]);
    }
    w.next = x - size;
    const std::uint32_t lowest = x + (max_short_copies + 1) * size;
    window.add(lowest, t_.cost[lowest]);
    window.drop_above(x + copies * size);
    best.offer(2 + size + window.least().value, kind, window.least().position - x);
  }

  // The most efficient op that `o` offers at its longest: the period and cost of a span.
  static void best_step(const offer& o, std::uint32_t& period, std::uint32_t& step_cost) {
    shortest_detail::most_efficient_op best(o.literal);
    best.consider(o.reach, backref_cost);
    for (std::uint32_t size = 1; size <= max_pattern; ++size) {
      const std::uint32_t copies = o.copies[size - 1];
      if (copies > 0) best.consider(size * copies, repeat_cost(size, copies));
    }
    period = best.period;
    step_cost = best.step_cost;
  }

  // After cost[x] in `repeat`: counts the positions from x up whose costs repeat D positions
  // on, for each D, and settles the repeat below x as a span once one of them may.
  bool settle_below(std::uint32_t x, const offer& here, const shortest_repeat& repeat) {
    if (&repeat != tracked_) {
      tracked_ = &repeat;
      const std::uint32_t d = repeat.period;
      periodic_[0].reset(d, max_literal);
      periodic_[1].reset(d % max_backref == 0 ? 0 : common_multiple(d, max_backref, long_period),
                         max_literal);
      alike_offer_ = offer{};
    }
    // Every position alike: the most efficient op's length serves.
    if (here != alike_offer_) {
      alike_offer_ = here;
      std::uint32_t period = 0;
      std::uint32_t step_cost = 0;
      best_step(here, period, step_cost);
      periodic_[2].reset(period, std::max(here.farthest(), here.literal));
    }
    for (periodic_costs& p : periodic_) {
      if (p.count(t_.cost, x, n_) && x > repeat.first && settle(x, repeat, p, &p == &periodic_[2]))
        return true;
    }
    return false;
  }

  // Settles repeat.first .. x - 1 as a span of period p.distance if the offers below x are
  // those p.distance above and the costs alike reach every op's end; else waits for another
  // stretch of alike positions, as long as one period, before the next look.
  bool settle(std::uint32_t x, const shortest_repeat& repeat, periodic_costs& p, bool same_offers) {
    const std::uint32_t d = repeat.period;
    const std::uint32_t period = p.distance;
    p.wanted = p.alike + std::max(d, max_literal);
    // The offers D above the positions of the span lie inside the repeat, with room for the
    // longest literal.
    if (!same_offers && (x - 1 + period > repeat.last || x + period + max_literal > n_)) {
      return false;
    }
    const std::uint32_t low = x - repeat.first > d ? x - d : repeat.first;
    stretches below = stretches_;
    offer first = offer_at(x, stretches_, &repeat);
    std::uint32_t farthest = std::max(first.farthest(), first.literal);
    std::uint32_t extent = x + stretches_.extent();
    for (std::uint32_t y = x; y-- > low;) {
      below.step(s_, n_, y);
      const offer o = offer_at(y, below, &repeat);
      if (same_offers && o != first) return false;
      farthest = std::max({farthest, o.farthest(), o.literal});
      extent = std::max(extent, y + below.extent());
    }
    // What the offers read lies inside the repeat D positions on, so they match there; with
    // every offer alike they match anywhere.
    if (extent > repeat.end || (!same_offers && extent + period > repeat.end)) return false;
    if (p.alike < farthest) {
      p.wanted = farthest;
      return false;
    }
    const shortest_span& span = t_.spans[spans_++] =
        shortest_span{repeat.first, x - 1, period, p.step_cost, repeat.distance};
    shortest_detail::settle_span_start(span, t_.cost, max_pattern * max_copies);
    return true;
  }

  // The program goes on at x - 1 after a span that ends at x.
  void restart_at(std::uint32_t x) {
    stretches_.measure(s_, n_, x);
    tracked_ = nullptr;
  }

  // The longest period that a span tries beyond the repeat's own.
  static constexpr std::uint32_t long_period = 4 * ring_size;

  const byte* s_;
  std::uint32_t n_;
  shortest_tables& t_;
  std::size_t repeat_;
  std::size_t uniform_;  // stretches below this index may still hold positions to come
  std::size_t spans_ = 0;
  stretches stretches_;
  lazy_window literals_;
  // The back-references of the plain loop: a sliding minimum whose top is plain_backrefs_top_.
  lazy_window plain_backrefs_;
  std::uint32_t plain_backrefs_top_ = 0;
  lazy_window long_repeats_[max_pattern][max_pattern];
  short_minimum backrefs_;
  // The repeat whose costs are counted, and the counts: for its period, for that times the
  // longest back-reference, and for the most efficient op where every position is alike.
  const shortest_repeat* tracked_ = nullptr;
  periodic_costs periodic_[3];
  offer alike_offer_{};
};

// The long stretches of one period of 1 to 4 bytes that no shorter period repeats, each from
// a repeat that the search found in it (from 17 to 20 back, or from the zeros before the
// input), reaching as far back and on as the period does. A stretch that starts before the
// one before it ends is left to the program.
std::size_t find_uniform(byte_view in, shortest_tables& t, std::size_t repeat_count) {
  const byte* s = in.data;
  const std::uint32_t n = static_cast<std::uint32_t>(in.size);
  std::size_t count = 0;
  std::uint32_t covered = 0;
  for (std::size_t r = 0; r < repeat_count; ++r) {
    const std::uint32_t x = t.repeats[r].first;
    if (x < covered || x + stretch::max_period + max_backref > n) continue;
    std::uint32_t period = 1;
    while (period <= stretch::max_period && std::memcmp(s + x, s + x + period, max_backref) != 0)
      ++period;
    if (period > stretch::max_period) continue;
    std::uint32_t first = x;
    while (first > 0 && s[first - 1] == s[first - 1 + period])
      --first;
    const std::uint32_t end =
        x + period +
        static_cast<std::uint32_t>(match_length(s + x, s + x + period, 0, n - x - period));
    if (first >= covered && end - first >= shortest_limits::min_uniform)
      t.uniform[count++] = shortest_uniform{first, end, period};
    covered = end;
  }
  return count;
}

template <bool measure_all>
ROMCODEC_SHORTEST_OUTLINE encode_result shortest_fast_with(byte_view in, byte_span dst,
                                                           shortest_tables& t) {
  const std::size_t repeat_count = backref_search(in, t).run<measure_all>();
  const std::size_t uniform_count = find_uniform(in, t, repeat_count);
  last_bible_program program(in, t, repeat_count, uniform_count);
  return write_block(in, dst, t, program.run());
}

// Whether two bytes of `in` drawn at random agree at least 3 times in 8 (two or three byte
// values about evenly, or one that fills most of it), judged from about a thousand bytes spread
// over it: then a chain walk's test of one byte goes either way about as often, and measuring every
// position in full is quicker. The choice changes only the speed.
constexpr std::size_t most_samples = 1024;
bool bytes_often_alike(byte_view in) {
  const std::size_t sample_step = std::max<std::size_t>(1, in.size / most_samples);
  std::uint32_t counts[256] = {};
  std::uint64_t sampled = 0;
  for (std::size_t i = 0; i < in.size; i += sample_step, ++sampled)
    ++counts[in.data[i]];
  std::uint64_t pairs = 0;  // ordered pairs of sampled bytes that agree, each with itself too
  for (const std::uint32_t c : counts)
    pairs += std::uint64_t{c} * c;
  return 8 * pairs >= 3 * sampled * sampled;
}

encode_result shortest_fast(byte_view in, byte_span dst, shortest_tables& t) {
  if (in.size > max_block_size) return encode_result{codec_status::packed_too_large, 0};
  return bytes_often_alike(in) ? shortest_fast_with<true>(in, dst, t)
                               : shortest_fast_with<false>(in, dst, t);
}

// The history window as a last_bible command leaves it: cleared, then each ring slot holding
// the newest input byte in it.
void leave_history(byte_span history, byte_view in) {
  std::memset(history.data, 0, history.size);
  const std::size_t first = in.size > ring_size ? in.size - ring_size : 0;
  for (std::size_t x = first; x < in.size; ++x)
    history.data[x & ring_mask] = in.data[x];
}

}  // namespace

encode_result encode_last_bible_shortest(byte_view in, byte_span dst, byte_span history,
                                         search_scratch& scratch) {
  const encode_result r = shortest_fast(in, dst, shortest_tables_of(scratch));
  leave_history(history, in);
  return r;
}

encode_result encode_last_bible_shortest_reference(byte_view in, byte_span dst, byte_span history,
                                                   shortest_tables& tables) {
  const encode_result r = shortest_plain(in, dst, tables);
  leave_history(history, in);
  return r;
}

stretch_cover_size last_bible_stretch_cover(std::uint32_t period, std::uint32_t length) {
  const stretch::cover c = stretch::shortest_cover(period, length);
  const stretch::kernel& kn = stretch::kernels[period - 1];
  stretch_cover_size size{c.cost, 0};
  // The repeats that put_cover writes first: those of two copies or more.
  for (std::size_t i = 1; i < kn.count; ++i) {
    std::uint32_t left = c.multiples[i];
    for (std::uint32_t op = c.ops[i]; op > 0; --op) {
      const std::uint32_t multiple = std::min(kn.classes[i].most, left - (op - 1));
      left -= multiple;
      if (multiple > 1) size.repeated += kn.classes[i].stride * multiple;
    }
  }
  return size;
}

}  // namespace romcodec

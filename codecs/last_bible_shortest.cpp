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

#include "byte_writer.h"
#include "codecs.h"
#include "packer_forms.h"
#include "search_helpers.h"
#include "shortest.h"
#include "shortest_program.h"

namespace romcodec {
namespace {

using shortest_detail::backward_minimum;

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

// The kind of an op: a literal run, a back-reference, or a repeat of kind - 1 bytes.
enum : byte { literal_kind = 0, backref_kind = 1, repeat_kind = 2 };

// Whether v has more than `count` bits set.
bool more_bits_than(std::uint32_t v, int count) {
  for (int k = 0; k < count && v != 0; ++k)
    v &= v - 1;
  return v != 0;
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

// The block that the chosen ops make, from 0 on. A position inside a span takes the op of the
// position it stands for, a back-reference from the span's distance.
encode_result write_block(byte_view in, byte_span dst, const shortest_tables& t,
                          std::size_t span_count) {
  byte_writer out(dst);
  out.put(0);
  out.put(0);
  std::size_t span = 0;
  for (std::size_t x = 0; x < in.size;) {
    while (span < span_count && t.spans[span].last < x)
      ++span;
    std::size_t op = x;
    std::uint32_t from = t.source[x];
    if (span < span_count && t.spans[span].first <= x) {
      op = shortest_detail::span_image(t.spans[span], static_cast<std::uint32_t>(x));
      from = t.spans[span].source;
    }
    const std::uint32_t length = t.step[op];
    const byte kind = t.kind[op];
    x += length;
    if (kind == literal_kind) {
      out.put(static_cast<byte>(literal_op | (length - 1)));
      out.put_bytes(in.data + x - length, length);
    } else if (kind == backref_kind) {
      // Distance 2048 is written as 0.
      const std::uint32_t distance = from & ring_mask;
      out.put(static_cast<byte>(distance >> 4));
      out.put(static_cast<byte>(((distance & 0x0F) << 4) | (length - min_backref)));
    } else {
      const std::uint32_t size = kind - repeat_kind + 1;
      const std::uint32_t count = length / size - min_copies;
      const std::uint32_t size_bits = (size - 1) << 3;
      if (length / size <= max_short_copies) {
        out.put(static_cast<byte>(short_repeat_op | size_bits | count));
      } else {
        out.put(static_cast<byte>(long_repeat_op | size_bits | (count >> 8)));
        out.put(static_cast<byte>(count & 0xFF));
      }
      out.put_bytes(in.data + x - length, size);
    }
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

// The choice at x while its options are weighed: a later one replaces it only when strictly
// cheaper.
struct choice {
  std::uint32_t cost = UINT32_MAX;
  byte kind = literal_kind;
  std::uint32_t step = 0;

  void offer(std::uint32_t c, byte k, std::uint32_t length) {
    if (c < cost) {
      cost = c;
      kind = k;
      step = length;
    }
  }
};

void keep(shortest_tables& t, std::size_t x, const choice& c) {
  t.cost[x] = c.cost;
  t.kind[x] = c.kind;
  t.step[x] = static_cast<std::uint16_t>(c.step);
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
    for (std::uint32_t length = 1; length <= max_literal && x + length <= n; ++length)
      best.offer(1 + length + t.cost[x + length], literal_kind, length);
    const std::uint32_t cap = std::min(max_backref, n - x);
    std::uint32_t longest = 0;
    for (std::uint32_t d = 1; d <= ring_size && longest < cap; ++d) {
      const std::uint32_t m = ring_match(s, x, d, cap);
      if (m > longest) {
        longest = m;
        t.source[x] = static_cast<std::uint16_t>(d);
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
//   of a chain grow long, positions are chained by a longer key too (5, 8, 12, then 16 bytes):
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
  // it records, and returns how many there are.
  std::size_t run() {
    std::size_t repeats = 0;
    for (std::uint32_t x = 0; x < n_;) {
      file_through(x);
      std::uint32_t distance = 0;
      const std::uint32_t length = longest(x, distance);
      t_.reach[x] = static_cast<std::uint16_t>(length >= min_backref ? length : 0);
      t_.source[x] = static_cast<std::uint16_t>(distance);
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
  static constexpr std::uint32_t key_lengths[levels] = {3, 5, 8, 12, 16};
  // Positions walked in a chain over a stretch of searches past which the next longer key
  // pays for its filing.
  static constexpr std::uint32_t walk_sample = 256;
  static constexpr std::uint32_t long_walks = 6 * walk_sample;
  // Distances 1 to 16 whose first byte matches, past which all of them are measured at once.
  static constexpr int many_near = 3;

  // Files the positions up to x - 17 not filed yet, from the oldest any later search reaches.
  void file_through(std::uint32_t x) {
    if (x < plain_distance) return;
    const std::uint32_t last = x - plain_distance;
    if (filed_ + ring_size < last) filed_ = last - ring_size;
    for (; filed_ <= last; ++filed_)
      file(filed_);
  }

  // A long repeat that starts at x, where a back-reference from `distance` reaches 17 bytes:
  // from a distance of 17 or more that reads the input (a multiple of a nearer one), or the
  // zeros before the input. Fills `r` and says whether there is one of long_repeat positions.
  bool find_repeat(std::uint32_t x, std::uint32_t distance, shortest_repeat& r) const {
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
    if (d > x || std::memcmp(s_ + x - d, s_ + x, max_backref) != 0) return false;
    const std::uint32_t end =
        x + max_backref +
        static_cast<std::uint32_t>(
            match_length(s_ + x + max_backref - d, s_ + x + max_backref, 0, n_ - x - max_backref));
    r = shortest_repeat{x, end - max_backref, end, d, d};
    return r.last >= x + long_repeat;
  }

  // Where position p's link lies: the ring holds every link a walk reaches unchanged, since
  // no position filed yet is a ring's length newer than the oldest one in reach.
  static std::uint32_t link(std::uint32_t p) {
    return p & static_cast<std::uint32_t>(shortest_limits::chain_ring - 1);
  }

  std::uint32_t pair_key(std::uint32_t p) const {
    return static_cast<std::uint32_t>(s_[p]) << 8 | s_[p + 1];
  }

  // The hashed key of the `length` bytes at p (3 to 16 of them, all inside the input).
  template <std::uint32_t length>
  std::uint32_t key(std::uint32_t p) const {
    static_assert(length >= 3 && length <= 16);
    std::uint64_t low = 0;
    std::memcpy(&low, s_ + p, length < 8 ? length : 8);
    std::uint64_t high = 0;
    if constexpr (length > 8) std::memcpy(&high, s_ + p + 8, length - 8);
    return static_cast<std::uint32_t>(
        hash_key(low ^ (high * 0xC2B2AE3D27D4EB4Full), shortest_limits::chain_hash_bits));
  }

  template <std::size_t level>
  void file_in(std::uint32_t p) {
    std::uint16_t& head = t_.chain_head[level][key<key_lengths[level]>(p)];
    t_.chain_next[level][link(p)] = head;
    head = static_cast<std::uint16_t>(p);
  }

  // Files position p, which has 17 bytes after it at least, in the chains from `level` on.
  void file(std::uint32_t p, std::size_t level = 0) {
    if (level == 0) {
      t_.pair_head[pair_key(p)] = static_cast<std::uint16_t>(p);
      file_in<0>(p);
    }
    if (level <= 1 && chained_ > 1) file_in<1>(p);
    if (level <= 2 && chained_ > 2) file_in<2>(p);
    if (level <= 3 && chained_ > 3) file_in<3>(p);
    if (level <= 4 && chained_ > 4) file_in<4>(p);
  }

  // Starts the chain of the next longer key with the positions that searches from x on still
  // reach.
  void chain_longer(std::uint32_t x) {
    const std::size_t level = chained_++;
    std::memset(t_.chain_head[level], 0xFF, sizeof t_.chain_head[level]);
    for (std::uint32_t p = x > ring_size ? x - ring_size : 0; p < filed_; ++p)
      file(p, level);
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
    bool done() const { return length >= cap; }
  };

  std::uint32_t longest(std::uint32_t x, std::uint32_t& distance) {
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
    if (x >= plain_distance && !best.done()) offer_plain(x, best);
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

  void offer_near(std::uint32_t x, best_match& best) const {
    if (x < plain_distance) {
      for (std::uint32_t d = 1; d < plain_distance && !best.done(); ++d) {
        if (ring_byte(s_, x, d, 0) == s_[x]) best.offer(ring_match(s_, x, d, best.cap), d);
      }
      return;
    }
    // One bit per distance whose first byte matches: bit 16 - d for in[x - d].
    std::uint32_t same = 0;
#if ROMCODEC_SSE2
    const __m128i here = load16(s_ + x - 16);
    same = equal_bytes16(here, _mm_set1_epi8(static_cast<char>(s_[x])));
#else
    for (std::uint32_t d = 1; d < plain_distance; ++d)
      same |= std::uint32_t{s_[x - d] == s_[x]} << (16 - d);
#endif
    const bool early = x < ring_size + plain_distance;
#if ROMCODEC_SSE2
    // Inputs of few symbols match many distances: all of them at once, without a branch.
    if (!early && x + 32 <= n_ && more_bits_than(same, many_near)) {
      offer_all_near(x, best);
      return;
    }
#endif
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
  // near_length for every distance 1 to 16, from position 2065 on with 32 bytes at x: the d
  // bytes before x against those from x on, then the bytes from 2048 before x on against
  // those from x + d on (16 bytes cover the 17 - d that can follow).
  void offer_all_near(std::uint32_t x, best_match& best) const {
    const __m128i here = load16(s_ + x);
    const __m128i old = load16(s_ + x - ring_size);
    std::uint32_t longest = 0;
    std::uint32_t from = 0;
    for (std::uint32_t d = 1; d < plain_distance; ++d) {
      const std::uint32_t own = lowest_set_bit(~equal_bytes16(load16(s_ + x - d), here));
      const std::uint32_t rest = lowest_set_bit(~equal_bytes16(load16(s_ + x + d), old));
      const std::uint32_t length = own < d ? own : d + rest;
      if (length > longest) {
        longest = length;
        from = d;
      }
    }
    best.offer(std::min(longest, best.cap), from);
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
  void offer_plain(std::uint32_t x, best_match& best) {
    const std::uint32_t lo = x > ring_size ? x - ring_size : 0;
    const std::uint32_t hi = x - plain_distance;
    if (chained_ > 4 && walk_level<4>(x, lo, hi, best)) return;
    if (chained_ > 3 && walk_level<3>(x, lo, hi, best)) return;
    if (chained_ > 2 && walk_level<2>(x, lo, hi, best)) return;
    if (chained_ > 1 && walk_level<1>(x, lo, hi, best)) return;
    if (walk_level<0>(x, lo, hi, best)) return;
    if (best.length >= min_backref) return;
    const std::uint32_t j = t_.pair_head[pair_key(x)];
    if (j >= lo && j <= hi && s_[j] == s_[x] && s_[j + 1] == s_[x + 1])
      best.offer(min_backref, x - j);
  }

  // Walks one level's chain, when its key fits before the cap; true when no shorter key's
  // chain can hold a longer match: the best reaches the key, or passes it by one less.
  template <std::size_t level>
  bool walk_level(std::uint32_t x, std::uint32_t lo, std::uint32_t hi, best_match& best) {
    constexpr std::uint32_t length = key_lengths[level];
    if (best.cap < length) return false;
    const bool enough = best.length + 1 >= length;
    const std::uint32_t steps =
        walk(x, length, lo, hi, t_.chain_head[level][key<length>(x)], t_.chain_next[level], best);
    if (level + 1 == chained_ && level + 1 < levels) weigh_walks(x, steps);
    return enough || best.length >= length;
  }

  // Counts the positions that the walks of the longest key's chain take, a stretch of
  // searches at a time, and chains the next longer key once they are many.
  void weigh_walks(std::uint32_t x, std::uint32_t steps) {
    walked_ += steps;
    if (++walks_ < walk_sample) return;
    if (walked_ > long_walks) chain_longer(x);
    walks_ = 0;
    walked_ = 0;
  }

  // The positions lo..hi of one chain, newest first from `j`; returns how many it looked at.
  std::uint32_t walk(std::uint32_t x, std::uint32_t key_length, std::uint32_t lo, std::uint32_t hi,
                     std::uint32_t j, const std::uint16_t* next, best_match& best) const {
    if (j > hi || j < lo) return 0;
    const byte* here = s_ + x;
    // The bytes at x alike with the first, when they fill the key.
    std::uint32_t run = 1;
    while (run < best.cap && here[run] == here[0])
      ++run;
    const bool in_run = run >= key_length && run < best.cap;
    std::uint32_t below = hi + 1;
    std::uint32_t steps = 0;
    for (; j < below && j >= lo; j = next[link(j)]) {
      ++steps;
      below = j;
      const byte* there = s_ + j;
      if (in_run && std::memcmp(there, here, key_length) == 0) {
        // j lies in a run of x's byte that ends at `end`; x's run is `run` long.
        std::uint32_t first = j;
        while (first > lo && s_[first - 1] == here[0])
          --first;
        std::uint32_t end = j + key_length;
        while (end < x && s_[end] == here[0])
          ++end;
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
      // Only a longer match counts, and it must agree one byte past the best so far.
      if (there[best.length] != here[best.length]) continue;
      best.offer(static_cast<std::uint32_t>(match_length(there, here, 0, best.cap)), x - j);
      if (best.done()) return steps;
    }
    return steps;
  }

  const byte* s_;
  std::uint32_t n_;
  shortest_tables& t_;
  std::uint32_t filed_ = 0;  // positions below this are filed, or older than any search reaches
  std::uint32_t carried_ = 0;
  std::uint32_t carried_distance_ = 0;
  std::size_t chained_ = 1;  // the chains that positions are filed in, from the shortest key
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
    for (std::uint32_t size = 1; size <= max_pattern; ++size) {
      std::uint32_t& b = bytes[size - 1];
      b = x + size < n && s[x + size] == s[x] ? std::min(b + 1, counted) : std::min(size, n - x);
    }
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

// A sliding minimum kept only while its op kind is offered; the next use after a gap refills
// it.
struct lazy_window {
  backward_minimum window;
  bool current = false;
};

// The program from the end down, each op kind with its window (back-references and short
// repeats look at each of their at most 16 lengths).
// - A literal run never beats a back-reference of 17 and what follows: with 17 available only
//   a literal of one byte counts.
// - In a long repeat that the search recorded, once a stretch of positions as long as their
//   longest op offer the same and have costs that repeat with the most efficient op's length
//   and cost, the rest of the repeat below is settled as a span, as in the generic program:
//   the stretches below repeat with the repeat's period, which one period's worth of
//   positions shows, and every back-reference is 17 long.
class last_bible_program {
 public:
  last_bible_program(byte_view in, shortest_tables& t, std::size_t repeat_count)
      : s_(in.data), n_(static_cast<std::uint32_t>(in.size)), t_(t), repeat_(repeat_count) {
    literals_.window = backward_minimum(t.window[0], max_literal);
    std::size_t next = 1;
    for (std::uint32_t size = 1; size <= max_pattern; ++size) {
      for (std::uint32_t cls = 0; cls < size; ++cls)
        long_repeats_[size - 1][cls].window = backward_minimum(t.window[next++], max_copies);
    }
  }

  // Fills cost, kind, step (and source in repeats) from n down to 0; returns the spans.
  std::size_t run() {
    t_.cost[n_] = header_cost;
    for (std::uint32_t x = n_; x-- > 0;) {
      stretches_.step(s_, n_, x);
      const shortest_repeat* repeat = repeat_at(x);
      const offer here = offer_at(x, stretches_, repeat);
      weigh(x, here);
      if (repeat != nullptr && settle_below(x, here, *repeat)) x = t_.spans[spans_ - 1].first;
    }
    std::reverse(t_.spans, t_.spans + spans_);
    return spans_;
  }

 private:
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
    std::uint32_t reach = t_.reach[x];
    if (repeat != nullptr) {
      reach = max_backref;
      t_.source[x] = static_cast<std::uint16_t>(repeat->distance);
    }
    offer o{std::min(max_literal, n_ - x), reach, {}};
    o.copies[0] = copies_of<1>(at);
    o.copies[1] = copies_of<2>(at);
    o.copies[2] = copies_of<3>(at);
    o.copies[3] = copies_of<4>(at);
    return o;
  }

  void weigh(std::uint32_t x, const offer& here) {
    choice best;
    weigh_literals(x, here, best);
    if (here.reach >= min_backref) {
      std::uint32_t length = here.reach;
      for (std::uint32_t l = here.reach - 1; l >= min_backref; --l) {
        if (t_.cost[x + l] <= t_.cost[x + length]) length = l;
      }
      best.offer(backref_cost + t_.cost[x + length], backref_kind, length);
    }
    // Most positions start no repeat, and hold no window to let go.
    std::uint32_t sizes = windows_current_;
    for (std::uint32_t size = 1; size <= max_pattern; ++size)
      sizes |= here.copies[size - 1] > 0 ? 1u << size : 0;
    windows_current_ = 0;
    for (; sizes != 0; sizes &= sizes - 1) {
      const std::uint32_t size = static_cast<std::uint32_t>(__builtin_ctz(sizes));
      weigh_repeats(x, size, here.copies[size - 1], here.reach, here.copies[0], best);
    }
    keep(t_, x, best);
  }

  void weigh_literals(std::uint32_t x, const offer& here, choice& best) {
    if (here.reach == max_backref) {
      best.offer(2 + t_.cost[x + 1], literal_kind, 1);
      literals_.current = false;
      return;
    }
    backward_minimum& w = literals_.window;
    if (!literals_.current) {
      w.clear();
      for (std::uint32_t j = x + here.literal; j > x + 1; --j)
        w.add(j, j + t_.cost[j]);
      literals_.current = true;
    }
    w.add(x + 1, x + 1 + t_.cost[x + 1]);
    w.drop_above(x + here.literal);
    best.offer(w.least().value + 1 - x, literal_kind, w.least().position - x);
  }

  // The repeats of `size` bytes at x; single_copies is the number of copies of one byte there.
  void weigh_repeats(std::uint32_t x, std::uint32_t size, std::uint32_t copies, std::uint32_t reach,
                     std::uint32_t single_copies, choice& best) {
    lazy_window& w = long_repeats_[size - 1][x % size];
    if (copies == 0) {
      w.current = false;
      return;
    }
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
    if (copies <= max_short_copies) {
      w.current = false;
      return;
    }
    backward_minimum& window = w.window;
    if (!w.current) {
      window.clear();
      for (std::uint32_t c = copies; c > max_short_copies + 1; --c)
        window.add(x + c * size, t_.cost[x + c * size]);
      w.current = true;
    }
    windows_current_ |= 1u << size;
    const std::uint32_t lowest = x + (max_short_copies + 1) * size;
    window.add(lowest, t_.cost[lowest]);
    window.drop_above(x + copies * size);
    best.offer(2 + size + window.least().value, kind, window.least().position - x);
  }

  // The most efficient op that `o` offers at its longest: the period and cost of a span.
  static void best_step(const offer& o, std::uint32_t& period, std::uint32_t& step_cost) {
    period = o.literal;
    step_cost = 1 + o.literal;
    auto consider = [&](std::uint32_t length, std::uint32_t c) {
      // More bytes per byte of block; on a tie the longer op.
      if (length > 0 && (length * step_cost > period * c ||
                         (length * step_cost == period * c && length > period))) {
        period = length;
        step_cost = c;
      }
    };
    consider(o.reach, backref_cost);
    for (std::uint32_t size = 1; size <= max_pattern; ++size) {
      const std::uint32_t copies = o.copies[size - 1];
      if (copies > 0) consider(size * copies, repeat_cost(size, copies));
    }
  }

  // As in the generic program: counts the positions from x up that offer what x offers and
  // whose costs repeat one period on; once they span the longest op, settles the repeat below
  // x as a span if one period's worth of positions below offers the same.
  bool settle_below(std::uint32_t x, const offer& here, const shortest_repeat& repeat) {
    if (here != alike_offer_) {
      alike_offer_ = here;
      alike_ = 0;
      best_step(here, period_, step_cost_);
    }
    const bool repeats = x + period_ <= n_ && t_.cost[x] == t_.cost[x + period_] + step_cost_;
    alike_ = repeats ? alike_ + 1 : 0;
    const std::uint32_t reach = std::max(here.farthest(), here.literal);
    if (alike_ < reach || x <= repeat.first) return false;
    // A failed look below waits for another stretch of alike positions before the next one.
    alike_ = 0;
    const std::uint32_t d = repeat.period;
    const std::uint32_t low = x - repeat.first > d ? x - d : repeat.first;
    stretches below = stretches_;
    std::uint32_t farthest = 0;
    for (std::uint32_t y = x; y-- > low;) {
      below.step(s_, n_, y);
      if (offer_at(y, below, &repeat) != here) return false;
      farthest = std::max(farthest, y + below.extent());
    }
    if (farthest > repeat.end) return false;
    const shortest_span& span = t_.spans[spans_++] =
        shortest_span{repeat.first, x - 1, period_, step_cost_, repeat.distance};
    shortest_detail::settle_span_start(span, t_.cost, max_pattern * max_copies);
    stretches_.measure(s_, n_, span.first);
    literals_.current = false;
    for (auto& windows : long_repeats_) {
      for (lazy_window& w : windows)
        w.current = false;
    }
    return true;
  }

  const byte* s_;
  std::uint32_t n_;
  shortest_tables& t_;
  std::size_t repeat_;
  std::size_t spans_ = 0;
  stretches stretches_;
  lazy_window literals_;
  lazy_window long_repeats_[max_pattern][max_pattern];
  // Bit `size` set for the pattern sizes with a long-repeat window kept at the position above.
  std::uint32_t windows_current_ = 0;
  std::uint32_t alike_ = 0;
  offer alike_offer_{};
  std::uint32_t period_ = 0;
  std::uint32_t step_cost_ = 0;
};

encode_result shortest_fast(byte_view in, byte_span dst, shortest_tables& t) {
  if (in.size > max_block_size) return encode_result{codec_status::packed_too_large, 0};
  const std::size_t repeat_count = backref_search(in, t).run();
  last_bible_program program(in, t, repeat_count);
  return write_block(in, dst, t, program.run());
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

}  // namespace romcodec

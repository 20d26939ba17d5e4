// Algorithm: the fast last_bible ring search.
//
// The plain search visits all 2048 ring slots from slot (i - P) mod 2048 and keeps the
// longest match (up to 17 bytes), the first one visited among equal lengths. This one ranks
// the same candidates the same way (length, then place in the visiting order: distance P
// down to 1, then 2048 down to P + 1) but looks only at those that can match. The ring at i
// is a function of i alone, so every slot's bytes are read from the input itself:
// - Distances 1 to 16 run into the bytes of 2048 positions before; a word-wide compare picks
//   those whose first two bytes match, and each is measured on its own. Before position 2048
//   the slots not yet produced hold zeros; those 17 or more before position 0 all read alike,
//   so the first of them stands for all.
// - From distance 17 on a slot's match is the common prefix of in[x..] and in[i..]. Every
//   match of 4 bytes or more is among the positions chained newest first per hashed key of
//   their first 4 bytes, which are all walked. In a run of equal bytes no position matches
//   more than the run's first one, except the one whose run ends where i's does: the walk
//   looks at those two only and goes on before the run.
// - Without a match of 4, one of 3 is the oldest position with i's first three bytes (or the
//   oldest pending one): each hashed 3-byte key keeps its positions oldest first, with a
//   pointer moved past those that leave the window.
// - Without one of 3, a pair counts only without a pending run: the oldest position with i's
//   two bytes, at the end of an exact 2-byte chain, runs passed over.
// Positions are chained lazily before each search; stored values carry a base that grows with
// every input, so that nothing needs clearing between inputs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "bytes.h"

namespace romcodec {

// The longest back-reference the format codes.
inline constexpr unsigned max_match_length = 17;

// A back-reference candidate: its length and the ring slot of its first source byte.
struct ring_match {
  unsigned length;
  std::size_t slot;
};

inline constexpr unsigned last_bible_quad_bits = 14;
inline constexpr std::size_t last_bible_quad_buckets = std::size_t{1} << last_bible_quad_bits;
inline constexpr unsigned last_bible_triple_bits = 14;
inline constexpr std::size_t last_bible_triple_buckets = std::size_t{1} << last_bible_triple_bits;
inline constexpr std::size_t last_bible_pair_keys = std::size_t{1} << 16;

// The position chains of the fast search, about 360 KB: allocate once, outside the stack, and
// reuse for every input. Stored positions carry a base that grows with every input, so that
// nothing needs clearing between inputs.
struct last_bible_match_tables {
  std::uint32_t base = 0;          // stored value = base + position; smaller values are stale
  std::uint32_t inserted = 0;      // positions below this are chained, from the window's start on
  std::uint32_t chained_from = 0;  // where the stretch of chained positions without a gap starts
  std::uint32_t run_from = 0;      // the start of the run of equal bytes through inserted - 1
  // Per exact 2-byte key and per hashed 4-byte key, the newest position.
  std::uint32_t pair_newest[last_bible_pair_keys] = {};
  std::uint32_t quad_newest[last_bible_quad_buckets] = {};
  // Per ring slot: the position chained before the one in that slot, for each key, and the
  // first chained position of the run of equal bytes through that one.
  std::uint32_t pair_before[history_ring_size] = {};
  std::uint32_t quad_before[history_ring_size] = {};
  std::uint32_t run_start[history_ring_size] = {};
  // Per hashed 3-byte key, the positions oldest first: a position no newer than the oldest
  // one in the window (moved on as the window moves), the newest one, and per position the
  // next one with that key.
  std::uint32_t triple_oldest[last_bible_triple_buckets] = {};
  std::uint32_t triple_newest[last_bible_triple_buckets] = {};
  std::uint16_t triple_next[max_block_size] = {};
};

namespace last_bible_detail {

inline constexpr std::uint32_t ring_size = static_cast<std::uint32_t>(history_ring_size);
inline constexpr std::uint32_t ring_mask = ring_size - 1;
// Each input's stored values lie in [base, base + base_step).
inline constexpr std::uint32_t base_step = static_cast<std::uint32_t>(max_block_size) + 1;
inline constexpr unsigned pair_length = 2;
inline constexpr unsigned triple_length = 3;
inline constexpr unsigned quad_length = 4;
// Multiplying by 2^32 / golden ratio spreads the keys over the top bits, which pick the bucket.
inline constexpr std::uint32_t hash_multiplier = 0x9E3779B1u;
inline constexpr unsigned quad_hash_shift = 32 - last_bible_quad_bits;
inline constexpr unsigned triple_hash_shift = 32 - last_bible_triple_bits;
// From this distance on a slot's whole match reads the input itself; nearer slots run into
// the bytes of 2048 positions before.
inline constexpr std::uint32_t plain_distance = max_match_length;
inline constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7Full;
inline constexpr std::uint64_t every_byte = 0x0101010101010101ull;

// Four bytes with the first one lowest, whatever the machine's byte order.
inline std::uint32_t load_le32(const byte* at) {
  std::uint32_t v;
  std::memcpy(&v, at, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// Eight bytes with the first one lowest, whatever the machine's byte order.
inline std::uint64_t load_le64(const byte* at) {
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Bit 7 of each byte of the result is set where that byte of v is zero, and only there.
inline std::uint64_t zero_bytes(std::uint64_t v) {
  return ~(((v & low_bits) + low_bits) | v | low_bits);
}

// The index of the first byte that differs in two words loaded from memory; diff != 0.
inline unsigned first_difference(std::uint64_t diff) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return static_cast<unsigned>(__builtin_ctzll(diff)) / 8;
#else
  byte bytes[8];
  std::memcpy(bytes, &diff, 8);
  unsigned k = 0;
  while (bytes[k] == 0)
    ++k;
  return k;
#endif
}

// The lowest byte lane of a word from load_le64 with a bit set; mask != 0.
inline unsigned lowest_lane(std::uint64_t mask) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctzll(mask)) / 8;
#else
  unsigned k = 0;
  while (((mask >> (8 * k)) & 0xFFu) == 0)
    ++k;
  return k;
#endif
}

inline unsigned common_prefix(const byte* a, const byte* b, unsigned limit) {
  unsigned t = 0;
  for (; t + 8 <= limit; t += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + t, 8);
    std::memcpy(&y, b + t, 8);
    if (x != y) return t + first_difference(x ^ y);
  }
  while (t < limit && a[t] == b[t])
    ++t;
  return t;
}

// Keys from the first bytes at a position, first byte lowest: the bucket of all four, the
// bucket of the first three, and the first two themselves.
inline std::uint32_t quad_bucket_of(std::uint32_t first_four) {
  return (first_four * hash_multiplier) >> quad_hash_shift;
}
inline std::uint32_t triple_bucket_of(std::uint32_t first_three) {
  return (first_three * hash_multiplier) >> triple_hash_shift;
}
inline constexpr std::uint32_t three_bytes = 0xFFFFFF;
inline constexpr std::uint32_t two_bytes = 0xFFFF;

inline std::uint32_t first_three(const byte* at) {
  return at[0] | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16);
}
inline std::uint32_t quad_bucket(const byte* at) {
  return quad_bucket_of(load_le32(at));
}
inline std::uint32_t triple_bucket(const byte* at) {
  return triple_bucket_of(first_three(at));
}
inline std::uint32_t pair_key(const byte* at) {
  return at[0] | (std::uint32_t{at[1]} << 8);
}

inline bool same_triple(const byte* a, const byte* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

inline std::uint32_t window_start(std::uint32_t i) {
  return i > ring_size ? i - ring_size : 0;
}

// Appends position x to the oldest-first list of its 3-byte key.
inline void queue_triple(last_bible_match_tables& t, std::uint32_t bucket, std::uint32_t base,
                         std::uint32_t x) {
  const std::uint32_t newest = t.triple_newest[bucket];
  if (newest >= base) {
    t.triple_next[newest - base] = static_cast<std::uint16_t>(x);
  } else {
    t.triple_oldest[bucket] = base + x;
  }
  t.triple_newest[bucket] = base + x;
}

inline void insert_up_to(last_bible_match_tables& t, byte_view in, std::uint32_t i) {
  // Positions older than the window are never walked, so they need no chaining.
  std::uint32_t x = std::max(t.inserted, window_start(i));
  if (x > t.inserted) t.chained_from = x;
  const byte* p = in.data;
  const std::uint32_t base = t.base;
  const std::uint32_t n = static_cast<std::uint32_t>(in.size);
  const std::uint32_t chained_from = t.chained_from;
  std::uint32_t run = t.run_from;
  // Positions with a whole 4-byte key first, then the last ones with 3 or 2 bytes.
  const std::uint32_t quad_end = std::min(i, n >= quad_length ? n - 3 : 0);
  for (; x < quad_end; ++x) {
    const std::uint32_t slot = x & ring_mask;
    const std::uint32_t v = base + x;
    const std::uint32_t word = load_le32(p + x);
    run = x > chained_from && p[x - 1] == p[x] ? run : x;
    t.run_start[slot] = run;
    std::uint32_t& pair = t.pair_newest[word & two_bytes];
    t.pair_before[slot] = pair;
    pair = v;
    std::uint32_t& quad = t.quad_newest[quad_bucket_of(word)];
    t.quad_before[slot] = quad;
    quad = v;
    queue_triple(t, triple_bucket_of(word & three_bytes), base, x);
  }
  for (; x < i; ++x) {
    const std::uint32_t slot = x & ring_mask;
    run = x > chained_from && p[x - 1] == p[x] ? run : x;
    t.run_start[slot] = run;
    std::uint32_t& pair = t.pair_newest[pair_key(p + x)];
    t.pair_before[slot] = pair;
    pair = base + x;
    if (x + triple_length <= n) queue_triple(t, triple_bucket(p + x), base, x);
  }
  t.run_from = run;
  t.inserted = std::max(t.inserted, i);
}

// The best candidate so far: the longest, and among equal lengths the first in the visiting
// order, which starts at distance P and goes down to 1, then from 2048 down to P + 1.
// Candidates are named by their position, i - distance, taken mod 2^32 below position 0.
struct search {
  const byte* in;
  std::uint32_t i;
  std::uint32_t P;
  unsigned limit;        // the longest match possible here
  unsigned best_length;  // starts one short of the length wanted
  std::uint32_t best_key = ring_size;

  // The place in the visiting order of the slot at position x: (P - distance) mod 2048.
  std::uint32_t key_of(std::uint32_t x) const { return (x + P - i) & ring_mask; }

  // For candidates met in any order.
  void offer(std::uint32_t x, unsigned length) {
    const std::uint32_t key = key_of(x);
    // A tie goes to the slot visited first, as in the plain search. Written without branches:
    // in a walk which way it goes is as good as random.
    const bool better = (length > best_length) | ((length == best_length) & (key < best_key));
    best_length = better ? length : best_length;
    best_key = better ? key : best_key;
  }

  // A position at distance 17 or more: its match reads the input itself.
  unsigned plain_length(std::uint32_t x) const { return common_prefix(in + x, in + i, limit); }

  // The slot at distance d as the ring holds it at i: byte t is the input at i - d + t while
  // that lies before i, else the byte 2048 positions before it; zero before position 0.
  unsigned ring_length(std::uint32_t d) const {
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(d);
    unsigned t = 0;
    for (; t < limit; ++t) {
      const std::ptrdiff_t y = first + static_cast<std::ptrdiff_t>(t) - (t < d ? 0 : ring_size);
      const byte held = y >= 0 ? in[y] : byte{0};
      if (held != in[i + t]) break;
    }
    return t;
  }

  void offer_from_ring(std::uint32_t d) { offer(i - d, ring_length(d)); }
};

// Distances 1 to 16, whose matches may run into the bytes of 2048 positions before: each
// whose first two bytes match is measured on its own.
inline void offer_near(search& s) {
  const byte* in = s.in;
  const std::uint32_t i = s.i;
  if (i < plain_distance - 1) {
    for (std::uint32_t d = 1; d < plain_distance; ++d)
      s.offer_from_ring(d);
    return;
  }
  // Lane k of the first words stands for distance 16 - k, of the second for 8 - k; the second
  // byte of distance 1 is not the input before i, so its lane is left out and it is read apart.
  const std::uint64_t first = every_byte * in[i];
  const std::uint64_t second = every_byte * in[i + 1];
  const std::uint64_t lane_of_distance_1 = std::uint64_t{0x80} << 56;
  std::uint64_t far =
      zero_bytes(load_le64(in + i - 16) ^ first) & zero_bytes(load_le64(in + i - 15) ^ second);
  std::uint64_t near = zero_bytes(load_le64(in + i - 8) ^ first) &
                       zero_bytes(load_le64(in + i - 7) ^ second) & ~lane_of_distance_1;
  for (; far != 0; far &= far - 1)
    s.offer_from_ring(16 - lowest_lane(far));
  for (; near != 0; near &= near - 1)
    s.offer_from_ring(8 - lowest_lane(near));
  if (in[i - 1] == in[i]) s.offer_from_ring(1);
}

// Before position 2048, slots not yet produced: those 17 or more before position 0 read
// nothing but zeros, and the farthest of them comes first; the 16 nearer ones are read.
inline void offer_unproduced(search& s) {
  if (s.i >= ring_size || s.in[s.i] != 0) return;
  if (s.i + plain_distance <= ring_size) {
    unsigned zeros = 1;
    while (zeros < s.limit && s.in[s.i + zeros] == 0)
      ++zeros;
    s.offer(s.i - ring_size, zeros);
  }
  const std::uint32_t farthest = std::min(ring_size, s.i + plain_distance - 1);
  for (std::uint32_t d = std::max(plain_distance, s.i + 1); d <= farthest; ++d)
    s.offer_from_ring(d);
}

// Where a walk of plain positions ends: at the first position older than the window, and at
// stale values of earlier inputs, which stand for huge positions.
struct walk_bounds {
  std::uint32_t base;
  std::uint32_t lo;        // the window's first position
  std::uint32_t plain_hi;  // the newest position at distance 17 or more
  std::uint32_t i;

  bool plain(std::uint32_t x) const { return x - lo <= plain_hi - lo; }
  bool near(std::uint32_t x) const { return x - plain_hi - 1 < i - plain_hi - 1; }
};

// The first chained position at distance 17 or more, from stored value v on.
inline std::uint32_t first_plain(const walk_bounds& w, const std::uint32_t* before,
                                 std::uint32_t v) {
  std::uint32_t x = v - w.base;
  while (w.near(x))
    x = before[x & ring_mask] - w.base;
  return x;
}

// Every chained position from x on, each measured: none of them lies in a run of i's bytes.
inline void walk_plain(search& s, const walk_bounds& w, const std::uint32_t* before,
                       std::uint32_t x) {
  for (; w.plain(x); x = before[x & ring_mask] - w.base)
    s.offer(x, s.plain_length(x));
}

// Once nothing of 4 bytes or more is left to find, a match of 3 is the first position in the
// visiting order with i's three bytes: the oldest pending one, else the oldest of all.
inline void offer_oldest_triple(last_bible_match_tables& t, search& s, const walk_bounds& w) {
  const byte* want = s.in + s.i;
  const std::uint32_t bucket = triple_bucket(want);
  const std::uint32_t newest = t.triple_newest[bucket] - t.base;
  if (!w.plain(newest) && !w.near(newest)) return;
  std::uint32_t x = t.triple_oldest[bucket] - t.base;
  while (x < w.lo)
    x = t.triple_next[x];
  t.triple_oldest[bucket] = t.base + x;
  // Other keys of the bucket are passed over.
  while (x <= w.plain_hi && !same_triple(s.in + x, want)) {
    if (x == newest) return;
    x = t.triple_next[x];
  }
  if (x > w.plain_hi) return;
  const std::uint32_t pending_from = s.i - s.P;
  if (x < pending_from) {
    for (std::uint32_t y = pending_from; y <= w.plain_hi; ++y) {
      if (same_triple(s.in + y, want)) {
        s.offer(y, triple_length);
        break;
      }
    }
  }
  s.offer(x, triple_length);
}

// With no pending run and nothing of 3 bytes or more, the oldest position in the window with
// i's two bytes. In a run of them the run's first one in the window is that run's oldest.
inline void offer_oldest_pair(const last_bible_match_tables& t, search& s, const walk_bounds& w) {
  const byte* want = s.in + s.i;
  std::uint32_t x = first_plain(w, t.pair_before, t.pair_newest[pair_key(want)]);
  if (!w.plain(x)) return;
  const bool run = want[0] == want[1];
  std::uint32_t oldest;
  do {
    if (run) x = std::max(t.run_start[x & ring_mask], w.lo);
    oldest = x;
    x = t.pair_before[x & ring_mask] - w.base;
  } while (w.plain(x));
  s.offer(oldest, pair_length);
}

// i starts with `run` >= key_length copies of one byte, and the chain holds positions whose
// first key_length bytes are those copies (or, hashed, others that are told apart). In a run
// of equal bytes no position matches more than the run's first one in the window, which is
// also visited before them, except the one whose run ends where i's does: both are offered,
// and the walk goes on before the run. Pending positions come before all others in the
// visiting order, so each of those is measured on its own.
template <unsigned key_length>
inline void walk_runs(search& s, const walk_bounds& w, const std::uint32_t* before,
                      const std::uint32_t* run_start, std::uint32_t x, unsigned run) {
  const byte* in = s.in;
  const byte b = in[s.i];
  const std::uint32_t pending_from = s.i - s.P;
  while (w.plain(x)) {
    std::uint32_t next_from = x;
    if (x >= pending_from || std::memcmp(in + x, in + s.i, key_length) != 0) {
      s.offer(x, s.plain_length(x));
    } else {
      const std::uint32_t oldest = std::max(run_start[x & ring_mask], w.lo);
      if (run < s.limit) {
        std::uint32_t end = x + key_length;
        while (end <= x + run && in[end] == b)
          ++end;
        if (end <= x + run && end >= oldest + run) s.offer(end - run, s.plain_length(end - run));
      }
      s.offer(oldest, s.plain_length(oldest));
      next_from = oldest;
    }
    x = before[next_from & ring_mask] - w.base;
  }
}

// How many of the first `limit` bytes at `at` equal the first.
inline unsigned leading_run(const byte* at, unsigned limit) {
  unsigned t = 1;
  while (t < limit && at[t] == at[0])
    ++t;
  return t;
}

}  // namespace last_bible_detail

// Readies the tables for a new input of in.size bytes (at most max_block_size).
inline void last_bible_match_start(last_bible_match_tables& tables, byte_view) {
  using namespace last_bible_detail;
  if (tables.base == 0 || tables.base > std::numeric_limits<std::uint32_t>::max() - 2 * base_step) {
    std::memset(tables.pair_newest, 0, sizeof tables.pair_newest);
    std::memset(tables.quad_newest, 0, sizeof tables.quad_newest);
    tables.base = 1;
  } else {
    tables.base += base_step;
  }
  tables.inserted = 0;
  tables.chained_from = 0;
  tables.run_from = 0;
}

// The match the plain ring search would find at position i with P pending bytes, over the
// ring as it stands at i (each slot holding the newest input byte before i in that slot, or
// zero), when that match is at least min_length bytes long; otherwise a match of length 0.
// min_length is at least 2, and at least 3 when P > 0, as the encoder's rules demand. Calls
// for one input come with growing i. Never reads outside in.
inline ring_match last_bible_find_match(last_bible_match_tables& tables, byte_view in,
                                        std::size_t position, std::size_t pending,
                                        unsigned min_length) {
  using namespace last_bible_detail;
  const std::uint32_t i = static_cast<std::uint32_t>(position);
  const std::uint32_t P = static_cast<std::uint32_t>(pending);
  const unsigned limit =
      static_cast<unsigned>(std::min<std::size_t>(max_match_length, in.size - position));
  if (P > 0) min_length = std::max(min_length, triple_length);
  min_length = std::max(min_length, pair_length);
  if (limit < min_length) return ring_match{0, 0};
  insert_up_to(tables, in, i);
  search s{in.data, i, P, limit, min_length - 1};
  offer_near(s);
  offer_unproduced(s);
  if (i >= plain_distance) {
    const walk_bounds w{tables.base, window_start(i), i - plain_distance, i};
    const byte* at = in.data + i;
    if (limit >= quad_length) {
      const std::uint32_t x =
          first_plain(w, tables.quad_before, tables.quad_newest[quad_bucket(at)]);
      if (w.plain(x)) {
        const unsigned run = leading_run(at, limit);
        if (run >= quad_length) {
          walk_runs<quad_length>(s, w, tables.quad_before, tables.run_start, x, run);
        } else {
          walk_plain(s, w, tables.quad_before, x);
        }
      }
    }
    // A match of 4 bytes or more shares i's first four, and of 3 its first three: only
    // without a longer one can a shorter one win.
    if (s.best_length < quad_length && limit >= triple_length && min_length <= triple_length) {
      offer_oldest_triple(tables, s, w);
    }
    if (s.best_length < triple_length && min_length <= pair_length) offer_oldest_pair(tables, s, w);
  }
  if (s.best_length < min_length) return ring_match{0, 0};
  return ring_match{s.best_length, (s.best_key + i - P) & ring_mask};
}

}  // namespace romcodec

// Algorithm: the fast last_bible ring search.
//
// The plain search visits all 2048 ring slots from slot (i - P) mod 2048 and keeps the
// longest match (up to 17 bytes), the first one visited among equal lengths. This one ranks
// the same candidates the same way (length, then place in the visiting order: distance P
// down to 1, then 2048 down to P + 1) but looks only at those that can match:
// - A slot at distance 17 or more holds a plain copy of the input, so its match is the common
//   prefix of in[x..] and in[i..]. Such positions are chained newest first per hashed key of
//   their first 4 bytes and of their first 3; the 4-byte chain is walked, and the 3-byte one
//   only when nothing of 4 bytes or more turned up. Links are kept per ring slot, so a walk
//   ends at the first position older than the window and nothing is ever removed.
// - In a run of equal bytes no position matches more than the run's first one, which comes
//   before it, except the one whose run ends where i's does: the walk looks at those two only.
// - Nearer slots are measured on the ring as it stands, their matches running into bytes
//   2048 positions older: distances 1 to 3 always, the others when a chain reaches them.
//   Before position 2048 the slots not yet produced hold zeros; those 17 or more before
//   position 0 all read alike, so the first of them stands for all.
// - A 2-byte match counts only without a pending run; it is the oldest position in the window
//   with i's two bytes, from an exact 2-byte chain or a forward scan when that chain is long.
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

inline constexpr unsigned last_bible_chain_bits = 14;
inline constexpr std::size_t last_bible_chain_buckets = std::size_t{1} << last_bible_chain_bits;
inline constexpr std::size_t last_bible_pair_keys = std::size_t{1} << 16;

// Positions chained per hashed key, newest first: per bucket the newest position, and per
// ring slot the position chained before the one in that slot.
struct last_bible_chain {
  std::uint32_t newest[last_bible_chain_buckets] = {};
  std::uint32_t before[history_ring_size] = {};
};

// The position chains of the fast search, about 420 KB: allocate once, outside the stack, and
// reuse for every input.
struct last_bible_match_tables {
  std::uint32_t base = 0;        // stored value = base + position; smaller values are stale
  std::size_t inserted = 0;      // positions below this are chained, from the window's start on
  std::size_t chained_from = 0;  // where the stretch of chained positions without a gap starts
  // Exact 2-byte keys: per key the newest position, per ring slot the one chained before.
  std::uint32_t pair_newest[last_bible_pair_keys] = {};
  std::uint32_t pair_before[history_ring_size] = {};
  last_bible_chain triples;  // hashed first 3 bytes
  last_bible_chain quads;    // hashed first 4 bytes
  // Per ring slot, the first chained position of the run of equal bytes through that one.
  std::uint32_t run_start[history_ring_size] = {};
};

namespace last_bible_detail {

inline constexpr std::size_t ring_mask = history_ring_size - 1;
// Each input's stored values lie in [base, base + base_step).
inline constexpr std::uint32_t base_step = static_cast<std::uint32_t>(max_block_size) + 1;
inline constexpr unsigned pair_length = 2;
inline constexpr unsigned triple_length = 3;
inline constexpr unsigned quad_length = 4;
// Multiplying by 2^32 / golden ratio spreads the keys over the top bits, which pick the bucket.
inline constexpr std::uint32_t hash_multiplier = 0x9E3779B1u;
inline constexpr unsigned chain_hash_shift = 32 - last_bible_chain_bits;
// Distances below this are read from the ring apart from the chains: from their fourth byte
// on they may read bytes of 2048 positions before.
inline constexpr std::size_t listed_distance = quad_length;
// From this distance on a slot's whole match reads the input itself, not older ring bytes.
inline constexpr std::size_t plain_distance = max_match_length;
// How far the newest-first walk of a pair's positions goes before a forward scan from the
// window's start finds the oldest one sooner.
inline constexpr unsigned pair_walk_limit = 32;

inline std::size_t pair_key(const byte* at) {
  return (std::size_t{at[0]} << 8) | at[1];
}

// The bucket of the first `length` (3 or 4) bytes at `at`.
template <unsigned length>
inline std::size_t bucket(const byte* at) {
  std::uint32_t key = at[0] | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16);
  if (length == quad_length) key ^= std::uint32_t{at[3]} << 24;
  return (key * hash_multiplier) >> chain_hash_shift;
}

// Whether the first `length` bytes at `at` are all equal.
template <unsigned length>
inline bool is_run(const byte* at) {
  for (unsigned k = 1; k < length; ++k) {
    if (at[k] != at[0]) return false;
  }
  return true;
}

inline void chain(last_bible_chain& c, std::size_t b, std::size_t slot, std::uint32_t v) {
  c.before[slot] = c.newest[b];
  c.newest[b] = v;
}

inline std::size_t window_start(std::size_t i) {
  return i > history_ring_size ? i - history_ring_size : 0;
}

// The first position nearer to i than distance d; 0 when none is farther.
inline std::size_t nearer_than(std::size_t i, std::size_t d) {
  return i + 1 > d ? i + 1 - d : 0;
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

inline unsigned ring_prefix(const byte* ring, std::size_t slot, const byte* want, unsigned limit) {
  unsigned t = 0;
  while (t < limit && ring[(slot + t) & ring_mask] == want[t])
    ++t;
  return t;
}

inline void insert_up_to(last_bible_match_tables& t, byte_view in, std::size_t i) {
  // Positions older than the window are never walked, so they need no chaining.
  const std::size_t first = std::max(t.inserted, window_start(i));
  if (first > t.inserted) t.chained_from = first;
  for (std::size_t x = first; x < i; ++x) {
    const std::size_t slot = x & ring_mask;
    const std::uint32_t v = t.base + static_cast<std::uint32_t>(x);
    std::uint32_t& pair = t.pair_newest[pair_key(in.data + x)];
    t.pair_before[slot] = pair;
    pair = v;
    t.run_start[slot] = x > t.chained_from && in.data[x - 1] == in.data[x]
                            ? t.run_start[(x - 1) & ring_mask]
                            : static_cast<std::uint32_t>(x);
    if (triple_length > in.size - x) continue;
    chain(t.triples, bucket<triple_length>(in.data + x), slot, v);
    if (quad_length > in.size - x) continue;
    chain(t.quads, bucket<quad_length>(in.data + x), slot, v);
  }
  t.inserted = std::max(t.inserted, i);
}

// The best candidate so far: the longest, and among equal lengths the first in the visiting
// order, which starts at distance P and goes down to 1, then from 2048 down to P + 1.
struct search {
  const byte* in;
  const byte* ring;
  std::size_t i;
  std::size_t P;
  unsigned limit;        // the longest match possible here
  unsigned best_length;  // starts one short of the length wanted
  std::size_t best_key = history_ring_size;
  std::size_t best_slot = 0;

  std::size_t key_of(std::size_t d) const { return (P + history_ring_size - d) & ring_mask; }
  std::size_t slot_of(std::size_t d) const { return (i + history_ring_size - d) & ring_mask; }

  // For candidates met in any order.
  void offer(std::size_t d, unsigned length) {
    const std::size_t key = key_of(d);
    // A tie goes to the slot visited first, as in the plain search. Written without branches:
    // in a walk which way it goes is as good as random.
    const bool better = (length > best_length) | ((length == best_length) & (key < best_key));
    best_length = better ? length : best_length;
    best_key = better ? key : best_key;
    best_slot = better ? slot_of(d) : best_slot;
  }

  unsigned ring_length(std::size_t d) const { return ring_prefix(ring, slot_of(d), in + i, limit); }

  // Offers the slot at distance d as the ring holds it; most differ at the first byte.
  void offer_from_ring(std::size_t d) {
    if (ring[slot_of(d)] == in[i]) offer(d, ring_length(d));
  }

  // A listed position: a plain copy of the input from far enough back, else the ring.
  unsigned length_at(std::size_t x) const {
    const std::size_t d = i - x;
    return d >= plain_distance ? common_prefix(in + x, in + i, limit) : ring_length(d);
  }
};

// Before position 2048, slots not yet produced: those 17 or more before position 0 read
// nothing but zeros, and the farthest of them comes first; the 16 nearer ones are read.
inline void offer_unproduced(search& s) {
  if (s.i >= history_ring_size) return;
  if (s.i + plain_distance <= history_ring_size) {
    unsigned zeros = 0;
    while (zeros < s.limit && s.in[s.i + zeros] == 0)
      ++zeros;
    s.offer(history_ring_size, zeros);
  }
  const std::size_t nearest = std::max<std::size_t>(listed_distance, s.i + 1);
  for (std::size_t d = std::min(history_ring_size, s.i + plain_distance - 1); d >= nearest; --d) {
    s.offer_from_ring(d);
  }
}

// How many of the first `limit` bytes at `at` equal the first.
inline unsigned leading_run(const byte* at, unsigned limit) {
  unsigned t = 1;
  while (t < limit && at[t] == at[0])
    ++t;
  return t;
}

// Offers position x, at distance 17 or more: its match reads the input itself.
inline void offer_plain(search& s, std::size_t x) {
  s.offer(s.i - x, common_prefix(s.in + x, s.in + s.i, s.limit));
}

// Positions in the window at distance 4 or more that share i's hashed first `length` bytes,
// newest first.
template <unsigned length>
inline void offer_chain(const last_bible_match_tables& t, const last_bible_chain& c, search& s,
                        std::size_t lo) {
  const byte* const want = s.in + s.i;
  // Older than the pending run and at distance 17 or more, a slot is a plain copy of the
  // input; nearer ones run into older ring bytes or are pending, and are read one by one.
  const std::size_t plain_end = std::min(s.i - s.P, nearer_than(s.i, plain_distance));
  unsigned run = 0;  // leading copies of i's first byte, counted when first needed
  std::uint32_t v = c.newest[bucket<length>(want)];
  while (v >= t.base && v - t.base >= lo) {
    const std::size_t x = v - t.base;
    std::size_t oldest_seen = x;
    if (x >= plain_end) {
      if (x + listed_distance <= s.i) {
        const unsigned found = s.length_at(x);
        if (found >= length) s.offer(s.i - x, found);
      }
    } else if (is_run<length>(s.in + x)) {
      // In a run of equal bytes no position matches more than the run's first one, which is
      // also visited before them, except the one whose run ends where i's does. Both are
      // offered, and the chain goes on before the run.
      const byte b = s.in[x];
      oldest_seen = std::max<std::size_t>(t.run_start[x & ring_mask], lo);
      if (run == 0) run = leading_run(want, s.limit);
      if (want[0] == b && run >= length) {
        if (run < s.limit) {
          std::size_t end = x + length;
          while (end <= x + run && s.in[end] == b)
            ++end;
          if (end <= x + run && end >= oldest_seen + run) offer_plain(s, end - run);
        }
        offer_plain(s, oldest_seen);
      }
    } else {
      offer_plain(s, x);
    }
    v = c.before[oldest_seen & ring_mask];
  }
}

// With no pending run, the oldest position from lo on that shares i's first two bytes, at
// distance 3 or more.
inline void offer_pair(const last_bible_match_tables& t, search& s, std::size_t lo) {
  std::size_t oldest = s.i;  // none yet: not at distance 3 or more
  std::uint32_t v = t.pair_newest[pair_key(s.in + s.i)];
  for (unsigned walked = 0; v >= t.base && v - t.base >= lo && walked < pair_walk_limit;
       v = t.pair_before[(v - t.base) & ring_mask], ++walked) {
    if (v - t.base + triple_length <= s.i) oldest = v - t.base;
  }
  if (v >= t.base && v - t.base >= lo && oldest + triple_length <= s.i) {
    // Many of them: the first one from lo on lies before the oldest seen so far.
    const byte* p = s.in + lo;
    const byte* const end = s.in + oldest;
    while (p < end) {
      p = static_cast<const byte*>(std::memchr(p, s.in[s.i], static_cast<std::size_t>(end - p)));
      if (p == nullptr) break;
      if (p[1] == s.in[s.i + 1]) {
        oldest = static_cast<std::size_t>(p - s.in);
        break;
      }
      ++p;
    }
  }
  if (oldest + triple_length <= s.i) s.offer(s.i - oldest, pair_length);
}

}  // namespace last_bible_detail

// Readies the tables for a new input of in.size bytes (at most max_block_size).
inline void last_bible_match_start(last_bible_match_tables& tables, byte_view) {
  using namespace last_bible_detail;
  if (tables.base == 0 || tables.base > std::numeric_limits<std::uint32_t>::max() - 2 * base_step) {
    std::memset(tables.pair_newest, 0, sizeof tables.pair_newest);
    std::memset(tables.triples.newest, 0, sizeof tables.triples.newest);
    std::memset(tables.quads.newest, 0, sizeof tables.quads.newest);
    tables.base = 1;
  } else {
    tables.base += base_step;
  }
  tables.inserted = 0;
  tables.chained_from = 0;
}

// The match the plain ring search would find at position i with P pending bytes, over
// `ring` (history_ring_size bytes holding, for each slot, the newest input byte before i in
// that slot, or zero), when that match is at least min_length bytes long; otherwise a match
// of length 0. min_length is at least 2, and at least 3 when P > 0, as the encoder's rules
// demand. Calls for one input come with growing i. Never reads outside in or ring.
inline ring_match last_bible_find_match(last_bible_match_tables& tables, byte_view in,
                                        const byte* ring, std::size_t i, std::size_t P,
                                        unsigned min_length) {
  using namespace last_bible_detail;
  const unsigned limit =
      static_cast<unsigned>(std::min<std::size_t>(max_match_length, in.size - i));
  if (P > 0) min_length = std::max(min_length, triple_length);
  min_length = std::max(min_length, pair_length);
  if (limit < min_length) return ring_match{0, 0};
  insert_up_to(tables, in, i);
  search s{in.data, ring, i, P, limit, min_length - 1};
  for (std::size_t d = 1; d < listed_distance; ++d)
    s.offer_from_ring(d);
  offer_unproduced(s);
  const std::size_t lo = window_start(i);
  // A match of 3 bytes or more shares i's first three; of 4 or more, its first four. Only
  // without one of those can a match of exactly 3 win.
  if (limit >= triple_length) {
    const std::uint32_t newest = tables.triples.newest[bucket<triple_length>(in.data + i)];
    if (newest >= tables.base && newest - tables.base >= lo) {
      if (limit >= quad_length) offer_chain<quad_length>(tables, tables.quads, s, lo);
      if (s.best_length < quad_length) offer_chain<triple_length>(tables, tables.triples, s, lo);
    }
  }
  if (s.best_length < triple_length && min_length <= pair_length) {
    offer_pair(tables, s, lo);
  }
  if (s.best_length < min_length) return ring_match{0, 0};
  return ring_match{s.best_length, s.best_slot};
}

}  // namespace romcodec

#include "last_bible_match.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace romcodec {
namespace {

constexpr std::size_t ring_mask = history_ring_size - 1;
// Each input's stored values lie in [base, base + base_step).
constexpr std::uint32_t base_step = static_cast<std::uint32_t>(max_block_size) + 1;
constexpr unsigned pair_length = 2;
constexpr unsigned triple_length = 3;
constexpr unsigned triple_hash_shift = 32 - 14;
static_assert(last_bible_triple_buckets == std::size_t{1} << (32 - triple_hash_shift));
// From this distance on a slot's whole match reads the input itself, not older ring bytes.
constexpr std::size_t plain_distance = max_match_length;
// How far the newest-first walk of a pair's positions goes before a forward scan from the
// window's start finds the oldest one sooner.
constexpr unsigned pair_walk_limit = 32;

std::size_t pair_key(const byte* at) {
  return (std::size_t{at[0]} << 8) | at[1];
}

std::size_t triple_bucket(const byte* at) {
  const std::uint32_t key = at[0] | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16);
  return (key * 0x9E3779B1u) >> triple_hash_shift;
}

std::size_t window_start(std::size_t i) {
  return i > history_ring_size ? i - history_ring_size : 0;
}

unsigned common_prefix(const byte* a, const byte* b, unsigned limit) {
  unsigned t = 0;
  while (t + 8 <= limit) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + t, 8);
    std::memcpy(&y, b + t, 8);
    if (x != y) break;
    t += 8;
  }
  while (t < limit && a[t] == b[t])
    ++t;
  return t;
}

unsigned ring_prefix(const byte* ring, std::size_t slot, const byte* want, unsigned limit) {
  unsigned t = 0;
  while (t < limit && ring[(slot + t) & ring_mask] == want[t])
    ++t;
  return t;
}

void insert_up_to(last_bible_match_tables& t, byte_view in, std::size_t i) {
  std::size_t x = std::max(t.inserted, window_start(i));
  for (; x < i; ++x) {
    const std::uint32_t v = t.base + static_cast<std::uint32_t>(x);
    const std::size_t k = pair_key(in.data + x);
    t.pair_before[x] = t.pair_newest[k];
    t.pair_newest[k] = v;
    if (triple_length > in.size - x) continue;
    const std::size_t b = triple_bucket(in.data + x);
    const std::size_t first_slot = max_block_size + b;
    // An empty list gets v as its first entry, any other one after its newest.
    const std::size_t link_slot =
        t.triple_link[first_slot] < t.base ? first_slot : t.triple_newest[b] - t.base;
    t.triple_link[link_slot] = v;
    t.triple_newest[b] = v;
  }
  t.inserted = std::max(t.inserted, i);
}

// Drops the positions older than lo from the front of a triple list; returns its first.
std::uint32_t drop_older(last_bible_match_tables& t, std::size_t b, std::size_t lo) {
  std::uint32_t& first = t.triple_link[max_block_size + b];
  std::uint32_t h = first;
  while (h >= t.base && h - t.base < lo)
    h = t.triple_link[h - t.base];
  first = h;
  return h;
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

  void take(std::size_t d, unsigned length) {
    best_length = length;
    best_key = key_of(d);
    best_slot = slot_of(d);
  }

  // For candidates met in any order.
  void offer(std::size_t d, unsigned length) {
    if (length > best_length || (length == best_length && key_of(d) < best_key)) take(d, length);
  }

  // For candidates met in visiting order after the best so far: a tie keeps the earlier one.
  void offer_later(std::size_t d, unsigned length) {
    if (length > best_length) take(d, length);
  }

  unsigned ring_length(std::size_t d) const { return ring_prefix(ring, slot_of(d), in + i, limit); }

  // A listed position: a plain copy of the input from far enough back, else the ring.
  unsigned length_at(std::size_t x) const {
    const std::size_t d = i - x;
    return d >= plain_distance ? common_prefix(in + x, in + i, limit) : ring_length(d);
  }

  // Whether the slot at distance d holds i's byte t.
  bool agrees_at(std::size_t x, unsigned t) const {
    const std::size_t d = i - x;
    const byte held = d >= plain_distance ? in[x + t] : ring[(slot_of(d) + t) & ring_mask];
    return held == in[i + t];
  }
};

// The pending run, visited first: distances 1 and 2 from the ring, and positions that share
// i's first two bytes, newest first.
void offer_pending(const last_bible_match_tables& t, search& s) {
  for (std::size_t d = 1; d <= 2 && d <= s.P; ++d)
    s.offer(d, s.ring_length(d));
  const std::size_t pending_start = s.i - s.P;
  for (std::uint32_t v = t.pair_newest[pair_key(s.in + s.i)];
       v >= t.base && v - t.base >= pending_start; v = t.pair_before[v - t.base]) {
    const std::size_t x = v - t.base;
    if (x + triple_length <= s.i) s.offer(s.i - x, s.length_at(x));
  }
}

// Before position 2048, slots not yet produced: those 17 or more before position 0 read
// nothing but zeros, and the farthest of them comes first; the 16 nearer ones are read.
void offer_unproduced(search& s) {
  if (s.i >= history_ring_size) return;
  if (s.i + plain_distance <= history_ring_size) {
    unsigned zeros = 0;
    while (zeros < s.limit && s.in[s.i + zeros] == 0)
      ++zeros;
    s.offer_later(history_ring_size, zeros);
  }
  const std::size_t nearest = std::max<std::size_t>(triple_length, s.i + 1);
  for (std::size_t d = std::min(history_ring_size, s.i + plain_distance - 1); d >= nearest; --d) {
    s.offer_later(d, s.ring_length(d));
  }
}

// The older positions that share i's hashed first three bytes, oldest first. Only a longer
// match can win, so a position whose byte at the best length differs is passed over.
void offer_older_triples(last_bible_match_tables& t, search& s, std::size_t lo) {
  const std::size_t b = triple_bucket(s.in + s.i);
  const std::uint32_t newest = t.triple_newest[b];
  if (newest < t.base || newest - t.base < lo) return;
  const std::size_t pending_start = s.i - s.P;
  for (std::uint32_t v = drop_older(t, b, lo); v >= t.base; v = t.triple_link[v - t.base]) {
    const std::size_t x = v - t.base;
    if (x >= pending_start || x + triple_length > s.i) break;
    const unsigned need = std::max(s.best_length + 1, triple_length);
    if (need > s.limit) break;
    if (!s.agrees_at(x, need - 1)) continue;
    const unsigned length = s.length_at(x);
    if (length >= need) s.take(s.i - x, length);
  }
}

// With no pending run, the oldest position from lo on that shares i's first two bytes, at
// distance 3 or more.
void offer_pair(const last_bible_match_tables& t, search& s, std::size_t lo) {
  std::size_t oldest = s.i;  // none yet: not at distance 3 or more
  std::uint32_t v = t.pair_newest[pair_key(s.in + s.i)];
  for (unsigned walked = 0; v >= t.base && v - t.base >= lo && walked < pair_walk_limit;
       v = t.pair_before[v - t.base], ++walked) {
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

}  // namespace

void last_bible_match_start(last_bible_match_tables& tables, byte_view) {
  if (tables.base == 0 || tables.base > std::numeric_limits<std::uint32_t>::max() - 2 * base_step) {
    std::memset(tables.pair_newest, 0, sizeof tables.pair_newest);
    std::memset(tables.triple_link, 0, sizeof tables.triple_link);
    std::memset(tables.triple_newest, 0, sizeof tables.triple_newest);
    tables.base = 1;
  } else {
    tables.base += base_step;
  }
  tables.inserted = 0;
}

ring_match last_bible_find_match(last_bible_match_tables& tables, byte_view in, const byte* ring,
                                 std::size_t i, std::size_t P, unsigned min_length) {
  const unsigned limit =
      static_cast<unsigned>(std::min<std::size_t>(max_match_length, in.size - i));
  if (P > 0) min_length = std::max(min_length, triple_length);
  min_length = std::max(min_length, pair_length);
  if (limit < min_length) return ring_match{0, 0};
  insert_up_to(tables, in, i);
  search s{in.data, ring, i, P, limit, min_length - 1};
  const std::size_t lo = window_start(i);
  if (P > 0 && limit >= triple_length) offer_pending(tables, s);
  // The older slots in visiting order.
  offer_unproduced(s);
  if (limit >= triple_length) offer_older_triples(tables, s, lo);
  if (P < 2) s.offer_later(2, s.ring_length(2));
  if (P < 1) s.offer_later(1, s.ring_length(1));
  if (s.best_length < triple_length && min_length <= pair_length) offer_pair(tables, s, lo);
  if (s.best_length < min_length) return ring_match{0, 0};
  return ring_match{s.best_length, s.best_slot};
}

}  // namespace romcodec

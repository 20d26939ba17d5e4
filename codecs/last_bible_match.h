// Algorithm: the fast last_bible ring search.
//
// The plain search visits all 2048 ring slots from slot (i - P) mod 2048 and keeps the
// longest match (up to 17 bytes), the first one visited among equal lengths. This one ranks
// the same candidates the same way (length, then place in the visiting order: distance P
// down to 1, then 2048 down to P + 1) but looks only at those that can match. The ring at i
// is a function of i alone, so every slot's bytes are read from the input itself:
// - Distances 1 to 16 run into the bytes of 2048 positions before, so each such slot is
//   measured as the ring holds it. From distance 3 on, one that starts with i's three bytes
//   is a position chained with i's key, measured as the walk passes it; distances 1 and 2
//   begin with bytes of 2048 positions before and are compared apart. Before position 2048
//   the slots not yet produced hold zeros; those 17 or more before position 0 all read alike,
//   so the first of them stands for all.
// - From distance 17 on a slot's match is the common prefix of in[x..] and in[i..]. Every
//   match of 3 bytes or more is among the positions chained, newest first, with i's hashed
//   key of its first 3 bytes; all of them in the window are measured.
// - At a run of c copies of a byte the encoder asks for more than c bytes (a repeat of the
//   byte saves more otherwise), and in runs of the byte no position matches more than c but
//   one whose run ends after c copies as i's does. Its last two copies and the byte after
//   them are the 3-byte key at i + c - 2, so the walk takes that chain, moved back by c - 2:
//   one position per such run in place of every position of every run of the byte.
// - Few symbols (two-symbol noise, bit strings) and periodic data (tile rows) make those chains
//   long: an eighth of the window for two symbols. While walks run long and such looks pay,
//   a search first walks the chain of i's hashed 8-byte key: every plain match of 8 bytes or
//   more is in it, so once a candidate reaches 8 no other can win and the 3-byte chain is not
//   walked.
// - Without a match of 3, a pair counts only without a pending run: the oldest position with
//   i's two bytes, at the end of its chain of hashed pairs. The walk passes over runs of i's
//   bytes, whose first position in the window is their oldest.
// The chains are built a block at a time as the searches reach them, from the window of the
// search that asks on, one 16-bit link per position, 0xFFFF for none; a search starts from i's
// own link. Keys are hashed into few buckets, so that emptying them costs each encode little.
// - Periodic data (a repeated table, tile rows) chains every position with the same few keys,
//   and every search walks an entry per period in the window. But there the step after a
//   back-reference of distance D mostly matches 17 bytes at D again, and without a pending run
//   the oldest position of the longest match wins: once a position of the window is known to
//   match all 17 bytes, the first of the window's positions from its start up to that one that
//   matches all 17 is the choice, whatever the chains hold. last_bible_oldest_full_match
//   compares them in order when they are few, and builds no chain for it.
// A candidate's length and its place in the visiting order make one score, so the best is a
// running maximum. The walk holds i's first 16 bytes in a register and reads the 17th only
// after 16 alike. In a stretch of literals most positions have no chained position in the
// window at all, which last_bible_may_match sees from i's own link, sparing the search.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "packer_forms.h"
#include "search_helpers.h"

// A search is a step on the encoder's path from one position to the next; kept out of calls,
// it spares the saving and restoring of registers at each of them.
#if defined(__GNUC__)
#define ROMCODEC_SEARCH_STEP inline __attribute__((always_inline))
#else
#define ROMCODEC_SEARCH_STEP inline
#endif

namespace romcodec {

// The longest back-reference the format codes.
inline constexpr unsigned max_match_length = last_bible_forms::max_backref;

// A back-reference candidate: its length and the ring slot of its first source byte.
struct ring_match {
  unsigned length;
  std::size_t slot;
};

// Keys are hashed into buckets. A window holds 2048 positions, so with 4 times as many buckets
// a chain meets a position of another key about once in 4 searches, and every search compares
// a position's bytes anyway. Each position chained writes to a bucket drawn at random, so
// tables that stay in the nearest cache beside the links cost less than the few steps more;
// small tables also keep what every encode empties small. The 8-byte keys serve inputs whose
// chains are long anyway, so twice as many buckets as window positions do.
inline constexpr unsigned last_bible_pair_bits = 13;
inline constexpr std::size_t last_bible_pair_buckets = std::size_t{1} << last_bible_pair_bits;
inline constexpr unsigned last_bible_triple_bits = 13;
inline constexpr std::size_t last_bible_triple_buckets = std::size_t{1} << last_bible_triple_bits;
inline constexpr unsigned last_bible_long_key_bits = 12;
inline constexpr std::size_t last_bible_long_buckets = std::size_t{1} << last_bible_long_key_bits;

// One link per position of a chain, in a ring: a search reads the links of its window alone,
// and the chains never run more than a block past the search, so a ring of 8192 slots holds
// every link a search can read, in 16 KiB in place of 128.
inline constexpr std::uint32_t last_bible_link_slots = 8192;
struct last_bible_links {
  std::uint16_t slot[last_bible_link_slots];
  std::uint16_t operator[](std::uint32_t x) const { return slot[x % last_bible_link_slots]; }
  void set(std::uint32_t x, std::uint16_t link) { slot[x % last_bible_link_slots] = link; }
};

// The position chains of the fast search, about 90 KiB: allocate once, outside the stack, and
// reuse for every input. Links hold positions, with 0xFFFF for none: a chained position has
// at least 2 bytes after it, so none passes 65,534. Every encode empties the tables that start
// the chains and writes each link before it is read, so the tables need no initial state.
// Chains are built a block at a time as the searches reach them, and a block starts no
// earlier than the window of the search that asks for it: an input packed mostly by long
// repeats, which need no search, is hardly chained at all.
struct last_bible_match_tables {
  // While the chains are built, the newest position per hashed key of 2 and of 3 bytes.
  std::uint16_t pair_newest[last_bible_pair_buckets];
  std::uint16_t triple_newest[last_bible_triple_buckets];
  // Per position, the one before it with the same hashed key of its first two bytes, and of
  // its first three.
  last_bible_links pair_before;
  last_bible_links triple_before;
  // Positions below this are chained, or were passed over as older than every window to come.
  std::uint32_t chained;
  // The chain of hashed 8-byte keys, built only once searches meet long chains of 3-byte keys
  // (inputs of few symbols): the same as above for positions with 8 bytes after them.
  std::uint16_t long_newest[last_bible_long_buckets];
  last_bible_links long_before;
  std::uint32_t long_chained;
  bool long_started;  // long_newest is readied for this input
  // The recent walks of 3-byte keys: walk_weight times their mean number of plain positions,
  // each new walk weighing 1 / walk_weight.
  std::uint32_t walk_mean;
  // Recent searches that looked at the 8-byte keys first, and those that ended there.
  std::uint8_t long_tries;
  std::uint8_t long_wins;
  std::uint8_t long_passed;  // chances to look that were passed over
  // The ring slot after the last one the encoder's last back-reference found copied: the next
  // step may match at the same distance again. Any value is safe, as it is only a hint.
  std::uint32_t follow_slot;
};

struct search_scratch;
last_bible_match_tables& last_bible_tables_of(search_scratch& scratch);

namespace last_bible_detail {

inline constexpr std::uint32_t ring_size = static_cast<std::uint32_t>(history_ring_size);
inline constexpr std::uint32_t ring_mask = ring_size - 1;
inline constexpr unsigned key_bits = 11;  // a place in the visiting order, 0 to 2047
static_assert(ring_size == 1u << key_bits);
// An empty chain entry: a position past any window, since a chained position has at least 2
// bytes after it and so lies below 65,535. Stored as it is, a link costs no arithmetic on the
// way from one position to the next.
inline constexpr std::uint16_t no_position = 0xFFFF;
inline constexpr unsigned pair_length = 2;
static_assert(max_block_size - pair_length < no_position);
inline constexpr unsigned triple_length = 3;
inline constexpr unsigned quad_length = 4;
// From this distance on a slot's whole match reads the input itself; nearer slots run into
// the bytes of 2048 positions before.
inline constexpr std::uint32_t plain_distance = max_match_length;
inline constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7Full;
inline constexpr std::uint64_t every_byte = 0x0101010101010101ull;

// Bit 7 of each byte of the result is set where that byte of v is zero, and only there.
inline std::uint64_t zero_bytes(std::uint64_t v) {
  return ~(((v & low_bits) + low_bits) | v | low_bits);
}

// How many of the top bytes of v != 0 are zero.
inline unsigned leading_zero_bytes(std::uint64_t v) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_clzll(v)) / 8;
#else
  unsigned k = 0;
  while ((v >> (56 - 8 * k) & 0xFFu) == 0)
    ++k;
  return k;
#endif
}

// The bucket of a position's first two or three bytes, first byte lowest.
inline std::size_t pair_bucket(std::uint32_t first_two) {
  return hash_key(first_two, last_bible_pair_bits);
}
inline std::size_t triple_bucket(std::uint32_t first_three) {
  return hash_key(first_three, last_bible_triple_bits);
}
inline constexpr std::uint32_t two_bytes = 0xFFFF;
inline constexpr std::uint32_t three_bytes = 0xFFFFFF;

inline std::uint32_t first_two(const byte* at) {
  return at[0] | (std::uint32_t{at[1]} << 8);
}
inline std::uint32_t first_three(const byte* at) {
  return first_two(at) | (std::uint32_t{at[2]} << 16);
}

inline std::uint32_t window_start(std::uint32_t i) {
  return i > ring_size ? i - ring_size : 0;
}

inline void chain(std::uint16_t& newest, last_bible_links& before, std::uint32_t x) {
  before.set(x, newest);
  newest = static_cast<std::uint16_t>(x);
}

// Links each position from `from` to `to`, all with 2 bytes after them, into its pair's chain,
// and those with 3 into their hashed key's chain, oldest first so that each chain runs newest
// first.
inline void chain_range(last_bible_match_tables& t, byte_view in, std::uint32_t from,
                        std::uint32_t to) {
  const byte* p = in.data;
  const std::uint32_t n = static_cast<std::uint32_t>(in.size);
  std::uint32_t x = from;
  // Positions with 4 bytes to load at once, then the last ones.
  const std::uint32_t whole_words = std::min(to, n >= quad_length ? n - quad_length + 1 : 0);
  for (; x < whole_words; ++x) {
    const std::uint32_t word = load_le<std::uint32_t>(p + x);
    chain(t.pair_newest[pair_bucket(word & two_bytes)], t.pair_before, x);
    chain(t.triple_newest[triple_bucket(word & three_bytes)], t.triple_before, x);
  }
  for (; x < to; ++x) {
    chain(t.pair_newest[pair_bucket(first_two(p + x))], t.pair_before, x);
    if (x + triple_length <= n) {
      chain(t.triple_newest[triple_bucket(first_three(p + x))], t.triple_before, x);
    }
  }
}

// Positions chained per block: enough to make the call rare, few enough that an input whose
// searches are far apart is not chained in between.
inline constexpr std::uint32_t chain_block = 4096;
// A search at i reads links from the window's first position on, and the chains reach at most
// i + chain_block: no two of those positions share a slot.
static_assert(last_bible_link_slots > ring_size + chain_block);

inline constexpr unsigned long_key_length = 8;
// While the walks of 3-byte keys offer this many plain positions on the mean, searches look at
// the 8-byte keys first, as long as at least a quarter of such looks end the search; one
// chance in 32 is taken anyway, so that a change in the input shows. A mean over the last
// eight walks or so, as a single long walk among short ones (of common keys in periodic
// data, say) tells little about the next.
inline constexpr unsigned long_walk = 16;
inline constexpr unsigned walk_weight = 8;
inline constexpr unsigned long_win_share = 4;
inline constexpr unsigned long_retry = 32;
// Tries and wins are halved at this many tries, so that the recent ones count.
inline constexpr unsigned long_memory = 64;

// Whether the search should look at the 8-byte keys first.
inline bool long_look(last_bible_match_tables& t, bool wanted) {
  if (!wanted) return false;
  if (t.long_wins * long_win_share >= t.long_tries) return true;
  return ++t.long_passed % long_retry == 0;
}

inline void long_looked(last_bible_match_tables& t, bool settled) {
  t.long_wins = static_cast<std::uint8_t>(t.long_wins + settled);
  if (++t.long_tries == long_memory) {
    t.long_tries /= 2;
    t.long_wins /= 2;
  }
}

inline std::size_t long_bucket(const byte* at) {
  return hash_key(load_le<std::uint64_t>(at), last_bible_long_key_bits);
}

// Makes sure position i and the window before it are in the chains of 8-byte keys.
inline void long_chain_through(last_bible_match_tables& t, byte_view in, std::uint32_t i) {
  if (!t.long_started) {
    std::memset(t.long_newest, 0xFF, sizeof t.long_newest);
    t.long_chained = 0;
    t.long_started = true;
  }
  if (i < t.long_chained) return;
  const std::uint32_t n = static_cast<std::uint32_t>(in.size);
  const std::uint32_t chainable = n >= long_key_length ? n - (long_key_length - 1) : 0;
  const std::uint32_t from = std::max(t.long_chained, window_start(i));
  const std::uint32_t to = std::min(chainable, i + chain_block);
  for (std::uint32_t x = from; x < to; ++x)
    chain(t.long_newest[long_bucket(in.data + x)], t.long_before, x);
  t.long_chained = std::max(to, from);
}

// Makes sure position i and the window before it are chained.
inline void chain_through(last_bible_match_tables& t, byte_view in, std::uint32_t i) {
  if (i < t.chained) return;
  // The positions with 2 bytes after them.
  const std::uint32_t n = static_cast<std::uint32_t>(in.size);
  const std::uint32_t chainable = n >= pair_length ? n - (pair_length - 1) : 0;
  const std::uint32_t from = std::max(t.chained, window_start(i));
  const std::uint32_t to = std::min(chainable, i + chain_block);
  chain_range(t, in, from, to);
  t.chained = to;
}

// The best candidate so far: the longest, and among equal lengths the first in the visiting
// order, which starts at distance P and goes down to 1, then from 2048 down to P + 1.
// Candidates are named by their position, i - distance, taken mod 2^32 below position 0.
struct search {
  const byte* in;
  std::uint32_t i;
  std::uint32_t P;
  unsigned limit;  // the longest match possible here
  // The best candidate's length above its place in the visiting order counted backwards, so
  // that the greater score is the better candidate. It starts one short of the length wanted.
  std::uint32_t best_score;

  // The place in the visiting order of the slot at position x is (P - distance) mod 2048, that
  // is (x + P - i) mod 2048; 2047 minus it is (i - P - 1 - x) mod 2048.
  std::uint32_t order_base;

  search(const byte* input, std::uint32_t position, std::uint32_t pending, unsigned most,
         unsigned min_length)
      : in(input),
        i(position),
        P(pending),
        limit(most),
        best_score((min_length - 1) << key_bits),
        order_base(position - pending - 1) {}

  unsigned best_length() const { return best_score >> key_bits; }
  std::uint32_t best_key() const { return ring_mask - (best_score & ring_mask); }

  // For candidates met in any order.
  void offer(std::uint32_t x, unsigned length) {
    // Longer wins; among equal lengths the slot visited first, as in the plain search. One
    // maximum, so no branch: in a walk which way it goes is as good as random.
    best_score = std::max(best_score, (length << key_bits) | ((order_base - x) & ring_mask));
  }

  // A position at distance 17 or more: its match reads the input itself.
  unsigned plain_length(std::uint32_t x) const {
#if ROMCODEC_SSE2
    if (limit == max_match_length) {
      // 16 bytes at once, then the last one.
      // Bit t set where byte t matches; the 17th byte is bit 16, and bit 17 is always clear.
      const std::uint32_t same = equal_bytes16(load16(in + x), load16(in + i)) |
                                 (std::uint32_t{in[x + 16] == in[i + 16]} << 16);
      return lowest_set_bit(~same);
    }
#endif
    return static_cast<unsigned>(match_length(in + x, in + i, 0, limit));
  }

  // The slot at distance d as the ring holds it at i: byte t is the input at i - d + t while
  // that lies before i, else the byte 2048 positions before it; zero before position 0.
  unsigned ring_length(std::uint32_t d) const {
    if (i < ring_size + plain_distance) return early_ring_length(d);
#if ROMCODEC_SSE2
    if (limit == max_match_length) {
      // Both parts at once: the first d bytes from the input before i, the rest from 2048
      // positions before that, the 17th always among the rest.
      const __m128i want = load16(in + i);
      const std::uint32_t own = equal_bytes16(load16(in + i - d), want);
      const byte* older = in + i - d - ring_size;
      const std::uint32_t rest =
          equal_bytes16(load16(older), want) | (std::uint32_t{older[16] == in[i + 16]} << 16);
      const std::uint32_t first_d = (1u << d) - 1;
      return lowest_set_bit(~((own & first_d) | (rest & ~first_d)));
    }
#endif
    // The input itself up to i, then the bytes from 2048 positions before i on.
    const unsigned own = std::min(d, limit);
    const unsigned t = static_cast<unsigned>(match_length(in + i - d, in + i, 0, own));
    if (t < own || own == limit) return t;
    return t + static_cast<unsigned>(match_length(in + i - ring_size, in + i + d, 0, limit - d));
  }

  // The same near the start, where slots before position 0 read zeros.
  unsigned early_ring_length(std::uint32_t d) const {
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(d);
    unsigned t = 0;
    for (; t < limit; ++t) {
      const std::ptrdiff_t y = first + static_cast<std::ptrdiff_t>(t) - (t < d ? 0 : ring_size);
      const byte held = y >= 0 ? in[y] : byte{0};
      if (held != in[i + t]) break;
    }
    return t;
  }

  void offer_from_ring(std::uint32_t d) {
    offer(i - d, ring_length(d));
  }
};

// Distances 1 to 16 run into the bytes of 2048 positions before, so each is measured on its
// own. From distance 3 on, a slot that starts with i's three bytes is a chained position
// nearer than the plain ones, and the walk measures it on its way; the two nearest begin with
// bytes from 2048 positions before, and are looked at here. Near the start all are measured.
inline void offer_nearest(search& s) {
  const byte* in = s.in;
  const std::uint32_t i = s.i;
  if (i < plain_distance) {
    for (std::uint32_t d = 1; d < plain_distance; ++d)
      s.offer_from_ring(d);
    return;
  }
  if (in[i - 1] == in[i]) s.offer_from_ring(1);
  if (in[i - 2] == in[i] && in[i - 1] == in[i + 1]) s.offer_from_ring(2);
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
// an empty entry, which stands for a huge position.
struct walk_bounds {
  std::uint32_t lo;        // the window's first position
  std::uint32_t plain_hi;  // the newest position at distance 17 or more
  std::uint32_t i;

  bool plain(std::uint32_t x) const { return x - lo <= plain_hi - lo; }
  bool near(std::uint32_t x) const { return x - plain_hi - 1 < i - plain_hi - 1; }
};

// The first chained position at distance 17 or more, from x on; the nearer ones on the way
// are measured as the ring holds them.
inline std::uint32_t first_plain(search& s, const walk_bounds& w, const last_bible_links& before,
                                 std::uint32_t x) {
  for (; w.near(x); x = before[x])
    s.offer_from_ring(w.i - x);
  return x;
}

// Every chained position from x on, each measured as the position `shift` before it, which
// the bounds are moved by too. Returns how many there were. The pending ones, the newest,
// come first in the visiting order and are each offered; of the others, which come in it
// oldest first, the oldest of the longest stands for them all.
ROMCODEC_SEARCH_STEP unsigned walk_plain(search& s, const walk_bounds& w,
                                         const last_bible_links& before, std::uint32_t x,
                                         std::uint32_t shift = 0) {
  unsigned visited = 0;
  if (s.P >= plain_distance) {
    const std::uint32_t pending_from = s.i - s.P + shift;
    for (; w.plain(x) && x >= pending_from; x = before[x], ++visited)
      s.offer(x - shift, s.plain_length(x - shift));
  }
  if (!w.plain(x)) return visited;
  unsigned longest = 0;
  std::uint32_t oldest = x;
#if ROMCODEC_SSE2
  if (s.limit == max_match_length) {
    // The common case, with i's 17 bytes held in registers for the whole walk.
    const byte* in = s.in - shift;
    const __m128i want = load16(s.in + s.i);
    const byte last = s.in[s.i + 16];
    for (; w.plain(x); x = before[x], ++visited) {
      const std::uint32_t same = equal_bytes16(load16(in + x), want);
      // All 16 alike is rare: only then is the 17th byte read.
      unsigned length = lowest_set_bit(~same);
      if (length == 16) length += in[x + 16] == last;
      // An older one as long comes first.
      const bool better = length >= longest;
      longest = better ? length : longest;
      oldest = better ? x : oldest;
    }
    s.offer(oldest - shift, longest);
    return visited;
  }
#endif
  for (; w.plain(x); x = before[x], ++visited) {
    const unsigned length = s.plain_length(x - shift);
    // An older one as long comes first.
    const bool better = length >= longest;
    longest = better ? length : longest;
    oldest = better ? x : oldest;
  }
  s.offer(oldest - shift, longest);
  return visited;
}

// The first position of the run of equal bytes through x, or the window's start if later.
inline std::uint32_t run_start_in_window(const byte* in, const walk_bounds& w, std::uint32_t x) {
  const byte b = in[x];
  const std::uint64_t eight = every_byte * b;
  std::uint32_t start = x;
  while (start - w.lo >= 8) {
    // The top byte of the word is the one just before start.
    const std::uint64_t differ = load_le<std::uint64_t>(in + start - 8) ^ eight;
    if (differ != 0) return start - leading_zero_bytes(differ);
    start -= 8;
  }
  while (start > w.lo && in[start - 1] == b)
    --start;
  return start;
}

// With no pending run and nothing of 3 bytes or more, the oldest position in the window with
// i's two bytes. In a run of them the run's first one in the window is that run's oldest.
inline void offer_oldest_pair(const last_bible_match_tables& t, search& s, const walk_bounds& w) {
  const byte* want = s.in + s.i;
  std::uint32_t x = first_plain(s, w, t.pair_before, t.pair_before[s.i]);
  const bool run = want[0] == want[1];
  std::uint32_t oldest = s.i;  // none yet
  for (; w.plain(x); x = t.pair_before[x]) {
    // Another pair of the same bucket.
    if (s.in[x] != want[0] || s.in[x + 1] != want[1]) continue;
    if (run) x = run_start_in_window(s.in, w, x);
    oldest = x;
  }
  if (oldest < s.i) s.offer(oldest, pair_length);
}

// The plain positions of i's chain of 8-byte keys, each measured; the nearer ones on the way
// were measured with the 3-byte keys. True when some plain position matches 8 bytes or more:
// every one that does is in this chain, and no other can win then.
inline bool walk_long(const last_bible_match_tables& t, search& s, const walk_bounds& w) {
  std::uint32_t x = t.long_before[s.i];
  while (w.near(x))
    x = t.long_before[x];
  walk_plain(s, w, t.long_before, x);
  return s.best_length() >= long_key_length;
}

// i starts with `copies` copies of its byte, and only a match longer than that is wanted. Such
// a match starts `copies` copies of the byte and then i's next byte, so its last two copies and
// that byte are a key of 3 bytes, the one at i + copies - 2: its chain, moved back by
// copies - 2, holds every such position. That position must be chained. Returns how many
// positions were looked at.
inline unsigned walk_past_run(const last_bible_match_tables& t, search& s, const walk_bounds& w,
                              unsigned copies) {
  const std::uint32_t shift = copies - pair_length;
  const walk_bounds moved{w.lo + shift, w.plain_hi + shift, w.i + shift};
  std::uint32_t x = t.triple_before[s.i + shift];
  while (moved.near(x))
    x = t.triple_before[x];
  return walk_plain(s, moved, t.triple_before, x, shift);
}

// How many of the first `limit` bytes at `at` equal the first.
inline unsigned leading_run(const byte* at, unsigned limit) {
  unsigned t = 1;
  while (t < limit && at[t] == at[0])
    ++t;
  return t;
}

}  // namespace last_bible_detail

// Readies the tables for a new input; its chains are built as the searches reach them.
inline void last_bible_match_start(last_bible_match_tables& tables) {
  // Every byte 0xFF makes every entry no_position.
  static_assert(last_bible_detail::no_position == 0xFFFF);
  std::memset(tables.pair_newest, 0xFF, sizeof tables.pair_newest);
  std::memset(tables.triple_newest, 0xFF, sizeof tables.triple_newest);
  tables.chained = 0;
  tables.long_started = false;
  tables.walk_mean = 0;
  tables.long_tries = 0;
  tables.long_wins = 0;
  tables.long_passed = 0;
  tables.follow_slot = 0;
}

namespace last_bible_detail {

// Whether some position of the window before i, on i's chain, begins with i's first
// `length` bytes; those of other keys in the same bucket are passed over.
inline bool chained_in_window(const last_bible_links& before, const byte* in, std::uint32_t i,
                              unsigned length) {
  const std::uint32_t lo = i - ring_size;
  for (std::uint32_t x = before[i]; x - lo < ring_size; x = before[x]) {
    if (in[x] == in[i] && in[x + 1] == in[i + 1] &&
        (length == pair_length || in[x + 2] == in[i + 2]))
      return true;
  }
  return false;
}

}  // namespace last_bible_detail

// False only when no ring slot at position i, from 2048 on, matches the 2 bytes a
// back-reference needs without a pending run, or the 3 it needs with one; then
// last_bible_find_match finds nothing. in.size - i must be at least 3. Positions 2 or more back
// begin like the input before i, so a look at the chained positions in the window settles
// them; the slots 1 and 2 back run into the bytes of 2048 positions before, and are compared.
// Calls for one input come with growing i, mixed with those of last_bible_find_match.
inline bool last_bible_may_match(last_bible_match_tables& tables, byte_view in,
                                 std::size_t position, std::size_t pending) {
  using namespace last_bible_detail;
  const std::uint32_t i = static_cast<std::uint32_t>(position);
  chain_through(tables, in, i);
  const byte* at = in.data + i;
  const byte* old = at - ring_size;  // the bytes the slots 1 and 2 back run into
  if (pending == 0) {
    return (at[-1] == at[0] && old[0] == at[1]) ||
           chained_in_window(tables.pair_before, in.data, i, pair_length);
  }
  return (at[-1] == at[0] && old[0] == at[1] && old[1] == at[2]) ||
         (at[-2] == at[0] && at[-1] == at[1] && old[0] == at[2]) ||
         chained_in_window(tables.triple_before, in.data, i, triple_length);
}

// The match the plain ring search would find at position i with P pending bytes, over the
// ring as it stands at i (each slot holding the newest input byte before i in that slot, or
// zero), when that match is at least min_length bytes long; otherwise a match of length 0.
// min_length is at least 2, and at least 3 when P > 0, as the encoder's rules demand. The
// tables must have been readied for this input, and calls for it, with those of
// last_bible_may_match, come with growing i. Never reads outside in.
ROMCODEC_SEARCH_STEP ring_match last_bible_find_match(last_bible_match_tables& tables, byte_view in,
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
  chain_through(tables, in, i);
  search s(in.data, i, P, limit, min_length);
  offer_nearest(s);
  offer_unproduced(s);
  if (i >= plain_distance) {
    const walk_bounds w{window_start(i), i - plain_distance, i};
    if (limit >= triple_length) {
      const std::uint32_t x = first_plain(s, w, tables.triple_before, tables.triple_before[i]);
      if (w.plain(x)) {
        const unsigned copies = leading_run(in.data + i, limit);
        // Few symbols make long chains of 3-byte keys, and long matches: most searches end
        // with the few positions that share 8 bytes.
        bool settled = false;
        if (limit >= long_key_length && copies < long_key_length &&
            long_look(tables, tables.walk_mean >= long_walk * walk_weight)) {
          long_chain_through(tables, in, i);
          settled = walk_long(tables, s, w);
          long_looked(tables, settled);
        }
        if (!settled) {
          // At a run of i's byte the encoder asks for more than its copies, which a repeat of
          // the byte covers; asked for fewer, every position of i's chain is measured.
          const bool past_run = copies >= triple_length && copies < limit && min_length > copies;
          if (past_run) chain_through(tables, in, i + copies - pair_length);
          const unsigned visited = past_run ? walk_past_run(tables, s, w, copies)
                                            : walk_plain(s, w, tables.triple_before, x);
          tables.walk_mean += visited - tables.walk_mean / walk_weight;
        }
      }
    }
    // A match of 3 bytes or more shares i's first three: only without one can a pair win.
    if (s.best_length() < triple_length && min_length <= pair_length)
      offer_oldest_pair(tables, s, w);
  }
  if (s.best_length() < min_length) return ring_match{0, 0};
  return ring_match{s.best_length(), (s.best_key() + i - P) & ring_mask};
}

// Whether the recent walks of 3-byte keys met many positions, as in periodic data.
inline bool last_bible_walks_long(const last_bible_match_tables& tables) {
  using namespace last_bible_detail;
  return tables.walk_mean >= long_walk * walk_weight;
}

// The most window positions last_bible_oldest_full_match compares one by one; a walk of the
// chains costs about as much from there on.
inline constexpr std::uint32_t last_bible_oldest_reach = 64;

// The match the plain ring search finds at position i without a pending run, given a position
// `known` of the window at distance 17 or more that matches all 17 bytes at i: true, with the
// match in `found`, when position i and `known` allow the shortcut (i at 2048 or more, 17 bytes
// left, at most last_bible_oldest_reach positions from the window's start to `known`). The
// visiting order then runs from the farthest slot, distance 2048, to the nearest, no match is
// longer than 17 and the slots nearer than 17 come after `known`: the choice is the first
// position from the window's start on that matches all 17 bytes, and `known` ends the search.
// Never reads outside in.
inline bool last_bible_oldest_full_match(byte_view in, std::size_t position, std::size_t known,
                                         ring_match& found) {
  using namespace last_bible_detail;
  if (position < ring_size || in.size - position < max_match_length) return false;
  const std::size_t lo = position - ring_size;
  if (known < lo || position - known < plain_distance || known - lo > last_bible_oldest_reach)
    return false;
  const byte* want = in.data + position;
  // Whether the 17 bytes at x are those at i.
  auto full = [&](std::size_t x) {
#if ROMCODEC_SSE2
    return equal_bytes16(load16(in.data + x), load16(want)) == 0xFFFFu &&
           in.data[x + 16] == want[16];
#else
    return match_length(in.data + x, want, 0, max_match_length) == max_match_length;
#endif
  };
  if (!full(known)) return false;
  std::size_t x = lo;
  while (x < known && !full(x))
    ++x;
  found = ring_match{max_match_length, x & ring_mask};
  return true;
}

}  // namespace romcodec

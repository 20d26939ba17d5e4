// The fast match finder of the generic encoder.
//
// Algorithm
//
// For a position q the encoder needs the longest copy source t < q: the largest
// m = min(lcp(t, q), 1023, n - q), where lcp is the length of the common prefix of the
// suffixes at t and q (a source may run into the bytes it produces, so the suffixes are
// simply those of the input), and among the starts of that length the lowest. Copies of 4
// bytes or fewer are never chosen, so the finder reports length 0 for them.
//
// Three methods answer this exactly. The finder starts with the first and moves on for
// good as each spends its budget, proportional to n:
//
// 1. Scan. The plain search over t = 0, 1, ..., q - 1, visiting only starts whose first
//    five bytes match (16 starts at a time with SSE2), and ending as soon as the length
//    reaches its cap. It builds nothing, so inputs on which the plain search is quick
//    (long runs, short periods, short inputs) stay quick.
//
// 2. Hash chains. The starts whose first five bytes hash alike, linked oldest first, and
//    for every position the oldest entry of its chain; the walk is the plain search over
//    that chain alone, in increasing order, ending at the cap. After its first budget the scan
//    builds them, counting the entries that the positions still to come would walk, and hands over
//    only if that is a few per position (machine code and other inputs with few repeats of each
//    5-byte string); otherwise it goes on to its second budget, unless the queries still to come
//    would cost more than that at the pace so far (a query costs in proportion to its
//    position), and then the index takes over at once. The chains live in the memory that
//    SA-IS works in.
//
// 3. Suffix index. The suffix array of the whole input (SA-IS), its inverse, the LCP array
//    (Kasai) and, from them in one stack pass, the longest previous match of every
//    position: for the suffix of rank r, the nearest ranks on either side whose start is
//    below its own hold the longest common prefix with an earlier start. A query reads
//    that length L, caps it to m, and when m > 4 takes the lowest start over the run of
//    ranks around r whose common prefix with q is at least m: every such start t < q has
//    length exactly m, and the lowest of them is the lowest start of that length. The run
//    is found rank by rank near its ends and by whole blocks of 32 ranks between them
//    (binary lifting over sparse tables of block minima), so long runs (long runs of one
//    value, short periods) cost O(log n). Text, tiles and binaries with many repeats end
//    here; building it costs about 50 ns per byte. Where the shortest packer has already
//    built the index of the same input, held unchanged by the caller, the finder starts here
//    and builds nothing.
//
// The finder also remembers its last answer: the copy for pos + 1 searched in one step is
// the copy for pos in the next step whenever the byte at pos becomes a literal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "packer_forms.h"
#include "search_helpers.h"

namespace romcodec {

// A copy source: `length` bytes from absolute position `start`; length 0 for none.
struct generic_match {
  std::uint32_t length;
  std::uint32_t start;
};

// Eight bytes, so that a match moves as one word: a cached match written in two halves
// and read back soon after in one piece would stall the read.
inline generic_match make_generic_match(std::size_t length, std::size_t start) {
  return generic_match{static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(start)};
}

namespace generic_match_limits {
// The longest copy that the 10-bit count can hold.
inline constexpr std::size_t max_copy = generic_forms::max_count;
// Copies of this length or shorter are never chosen.
inline constexpr std::size_t unused_copy = 4;
// Ranks are grouped in blocks of this many for the minima below.
inline constexpr std::size_t rank_block = 32;
inline constexpr std::size_t max_rank_blocks = max_block_size / rank_block;
// Sparse tables over the blocks: level k spans 2^k blocks, up to all 2048 of them.
inline constexpr std::size_t block_levels = 12;
// Hash chains: buckets of positions whose first five bytes hash alike.
inline constexpr unsigned chain_hash_bits = 16;
inline constexpr std::size_t chain_buckets = std::size_t{1} << chain_hash_bits;
// Scratch for SA-IS over all its levels of recursion: level 0 takes at most 13 bytes per
// input byte, each deeper level (at most half as long as the one above) 25 per byte of its
// own, so 38 per input byte in all, plus a few bucket arrays.
inline constexpr std::size_t scratch_bytes = 40 * max_block_size + 3 * max_block_size + 16384;
}  // namespace generic_match_limits

// The hash chains of one input: the positions of each bucket, oldest first. Entries hold
// position + 1, and 0 ends a chain. A walk for q starts at the oldest entry of q's chain and
// stops at q, which is in it, so the link of a chain's newest entry is never read: while the
// chains are built it holds the number of entries before that one instead. The buckets thus
// need only the newest entry, and touch a third of the memory three fields would.
struct generic_chains {
  std::uint16_t newest[generic_match_limits::chain_buckets];
  std::uint16_t next[max_block_size];
  // The oldest entry of each position's chain, so that a query needs no hashing and no
  // bucket; a position that is its own first entry has no earlier start to walk.
  std::uint16_t first[max_block_size];
};

// Level k, entry b: the minimum of common (or of the starts) over the ranks of blocks
// b .. b + 2^k - 1.
struct generic_block_minima {
  std::uint16_t common[generic_match_limits::block_levels][generic_match_limits::max_rank_blocks];
  std::uint16_t start[generic_match_limits::block_levels][generic_match_limits::max_rank_blocks];
};

// An entry of the stack that builds the longest previous matches: a start (which fits 16 bits,
// as n <= max_block_size) and its lcp with the entry below.
struct generic_stack_entry {
  std::uint16_t start;
  std::uint16_t before;
};

// The suffix index beside the suffix array, and the stack that builds its longest previous
// matches.
struct generic_index {
  std::uint16_t rank[max_block_size];              // rank of the suffix at each start
  std::uint16_t common[max_block_size];            // lcp of ranks r - 1 and r, at most 1023
  std::uint16_t longest_previous[max_block_size];  // longest earlier match, at most 1023
  // The block minima are built once the stack is done with, so the stack lies on their pages
  // unless it grows deeper than they are long.
  union {
    generic_block_minima blocks;
    generic_stack_entry stack[max_block_size];
  };
};

// The tables of the fast search over one input, about 3 MiB, part of the search scratch. A
// page is only paid for when first touched, so the three uses of the one area follow each
// other in the same memory: the chains, then the working memory of SA-IS while the suffix
// array is sorted, then the rest of the index.
struct generic_match_tables {
  std::uint16_t suffix[max_block_size];  // start of the suffix of each rank
  // The input that the suffix index below was built from; empty when the memory holds
  // anything else.
  byte_view indexed;
  union {
    generic_chains chains;
    alignas(8) byte sort_scratch[generic_match_limits::scratch_bytes];
    generic_index index;
  };
};

struct search_scratch;
generic_match_tables& generic_tables_of(search_scratch& scratch);

// True when the scratch's generic tables hold the suffix index of `in`, built while the caller
// held `in` unchanged (hold_search_input), so that an encoder may query it without building it.
bool generic_index_ready(const search_scratch& scratch, byte_view in);

// Builds the suffix array, ranks, LCP array, longest previous matches and block minima of
// in (1 to max_block_size bytes), overwriting the chains, and records in `indexed` that the
// tables index in.
void build_generic_suffix_index(generic_match_tables& tables, byte_view in);

// The chains' buckets, chain_buckets words, lent to another search until the chains or the
// index are built again; whatever the tables held is lost. They lie on the first pages that
// the chains and the index touch, so a search of the same input that borrows them before either
// is built adds no page of its own.
inline std::uint16_t* lend_generic_buckets(generic_match_tables& tables) {
  tables.indexed = byte_view{};
  return tables.chains.newest;
}

// The chain bucket of the five bytes at p.
inline std::size_t chain_bucket(const byte* p) {
  const std::uint64_t key = load_le<std::uint32_t>(p) | std::uint64_t{p[4]} << 32;
  return hash_key(key, generic_match_limits::chain_hash_bits);
}

// Builds the chains of every position of in (at most max_block_size bytes) that has five
// bytes, overwriting the suffix index. Returns the number of earlier chain entries of the
// positions from `from` on: the work that walking their chains would take. Once that count
// passes `limit` the building stops, the chains are unfinished and must not be walked, and
// some count above `limit` is returned.
std::size_t build_generic_chains(generic_match_tables& tables, byte_view in, std::size_t from,
                                 std::size_t limit = SIZE_MAX);

// Which methods the finder uses: the encoder's choice, one of them alone, the chains with a
// small budget so that the index takes over part way, or the index that the tables already
// hold for this input (each gives the same answers; tests compare them one by one with the
// plain search).
enum class generic_search_mode {
  adaptive,
  scan_only,
  chains_only,
  index_only,
  chains_then_index,
  index_built
};

// Answers copy queries over one input of at most max_block_size bytes, which is what the
// tables index.
class generic_match_finder {
 public:
  generic_match_finder(generic_match_tables& tables, byte_view in,
                       generic_search_mode mode = generic_search_mode::adaptive);

  // True when the finder can tell at once, without a search, that longest(q) has length 0
  // (q <= n): q too near the end, no earlier entry of q's chain with q's five bytes, or q's
  // longest previous match in the index shorter than 5 bytes. False says nothing.
  bool surely_none(std::size_t q) const {
    if (q >= n_ || cap_at(q) <= generic_match_limits::unused_copy) return true;
    if (q == cached_position_) return cached_.length == 0;
    switch (method_) {
      case method::chains:
        // Earlier entries of q's chain that only share the hash; the first that shares
        // the five bytes ends the walk, and a full search starts there again.
        for (std::size_t entry = tables_.chains.first[q]; entry != 0 && entry - 1 < q;
             entry = tables_.chains.next[entry - 1]) {
          if (std::memcmp(s_ + entry - 1, s_ + q, generic_match_limits::unused_copy + 1) == 0) {
            return false;
          }
        }
        return true;
      case method::index:
        return indexed_ && tables_.index.longest_previous[q] <= generic_match_limits::unused_copy;
      case method::scan:
        break;
    }
    return false;
  }

  // The longest copy for position q over starts 0 .. q - 1 (q < n), lowest start among
  // equal lengths; length 0 when it would be 4 bytes or fewer.
  generic_match longest(std::size_t q) {
    if (q == cached_position_) return cached_;
    cached_ = search(q);
    cached_position_ = q;
    return cached_;
  }

 private:
  enum class method { scan, chains, index };

  // Work in the plain search's units (starts visited plus bytes compared) that the scan may
  // spend per input byte before a method with tables takes over. The scan does this work
  // more than ten times faster than the plain search, so an input that is quick for the
  // plain search stays quick. After the first budget the chains (which cost about what the
  // plain search spends on 3 starts per byte) take over if they are short; after the second
  // the index (about 40 starts per byte) takes over: by then the plain search has spent
  // more than the tables cost.
  static constexpr std::size_t chain_check_per_byte = 12;
  static constexpr std::size_t scan_budget_per_byte = 64;
  // Floors under both budgets: tables have fixed costs that short inputs never repay.
  static constexpr std::size_t chain_check_floor = 4096;
  static constexpr std::size_t scan_budget_floor = 16384;
  // The chains are taken when the positions still to come have at most this many earlier
  // chain entries each on average. A chain entry costs about a fortieth of what the index
  // costs per byte, and the positions that the encoder queries (where literals and copies
  // start) tend to have shorter chains than the average; near this limit both cost alike.
  static constexpr std::size_t chain_entries_per_position = 32;
  // The rough estimate of chain lengths from the scan may run this many times high.
  static constexpr std::size_t rough_chain_limit = 4;
  // Chain entries visited (plus eight-byte words compared) per input byte before the chains
  // give way to the index, for inputs whose queries meet longer chains than the average.
  static constexpr std::size_t chain_budget_per_byte = 16;

  generic_match search(std::size_t q) {
    const std::size_t cap = cap_at(q);
    if (q == 0 || cap <= generic_match_limits::unused_copy) return generic_match{0, 0};
    generic_match found{0, 0};
    while (method_ == method::scan) {
      if (scan(q, cap, found)) return found;
      leave_scan(q);
      found = generic_match{0, 0};
    }
    if (method_ == method::chains) {
      if (walk_chain(q, cap, found)) return found;
      method_ = method::index;
    }
    if (!indexed_) {
      build_generic_suffix_index(tables_, byte_view{s_, n_});
      indexed_ = true;
    }
    return query_index(q, cap);
  }

  // The scan has spent a budget at position q. After the first, short chains take over;
  // else the scan goes on to its second budget where that may be enough, after which the
  // index takes over.
  void leave_scan(std::size_t q);
  bool chains_look_short(std::size_t q) const;

  std::size_t cap_at(std::size_t q) const {
    const std::size_t left = n_ - q;
    return left < generic_match_limits::max_copy ? left : generic_match_limits::max_copy;
  }

  // Extends a match whose first five bytes are known equal; charges the bytes compared.
  std::size_t extend(std::size_t t, std::size_t q, std::size_t cap) {
    const std::size_t m = match_length(s_ + t, s_ + q, generic_match_limits::unused_copy + 1, cap);
    charge(m);
    return m;
  }

  void charge(std::size_t work) { scan_budget_ = work < scan_budget_ ? scan_budget_ - work : 0; }

  // One candidate of the scan: returns true when its length reaches the cap.
  bool visit(std::size_t t, std::size_t q, std::size_t cap, generic_match& best) {
    ++candidates_;
    const std::size_t m = extend(t, q, cap);
    // Strictly longer only: starts come in increasing order, so the lowest one stays.
    if (m > best.length) best = make_generic_match(m, t);
    return m == cap;
  }

  // The plain search over every start below q, skipping those whose first five bytes
  // differ. Returns false, with `best` meaningless, when the budget runs out first.
  bool scan(std::size_t q, std::size_t cap, generic_match& best) {
    positions_scanned_ += q;
    const byte* key = s_ + q;
    std::size_t t = 0;
#if ROMCODEC_SSE2
    // Loads reach t + 17, and the bytes compared t + 19 < q + 5 <= n.
    const __m128i k0 = _mm_set1_epi8(static_cast<char>(key[0]));
    const __m128i k1 = _mm_set1_epi8(static_cast<char>(key[1]));
    const __m128i k2 = _mm_set1_epi8(static_cast<char>(key[2]));
    while (t + 16 <= q) {
      if (scan_budget_ == 0) return false;
      // The groups of 16 starts the budget pays for, each charged 16 as the plain loop would,
      // are passed over in a tight loop until one has a start with q's first three bytes.
      const std::size_t paid = (scan_budget_ + 15) / 16;
      const std::size_t groups = paid < (q - t) / 16 ? paid : (q - t) / 16;
      std::size_t g = 0;
      unsigned mask = 0;
      while (g < groups) {
        const byte* p = s_ + t + 16 * g;
        __m128i hit = _mm_cmpeq_epi8(load16(p), k0);
        hit = _mm_and_si128(hit, _mm_cmpeq_epi8(load16(p + 1), k1));
        hit = _mm_and_si128(hit, _mm_cmpeq_epi8(load16(p + 2), k2));
        mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        ++g;
        if (mask != 0) break;
      }
      charge(16 * g);
      const std::size_t group = t + 16 * (g - 1);
      t += 16 * g;
      for (; mask != 0; mask &= mask - 1) {
        const std::size_t start = group + static_cast<unsigned>(__builtin_ctz(mask));
        // The fourth and fifth bytes, then the match.
        if (s_[start + 3] != key[3] || s_[start + 4] != key[4]) continue;
        if (visit(start, q, cap, best)) return true;
      }
    }
#endif
    for (; t < q; ++t) {
      if (scan_budget_ == 0) return false;
      charge(1);
      // The first byte rejects most starts before the rest is compared.
      if (s_[t] != key[0]) continue;
      if (std::memcmp(s_ + t, key, generic_match_limits::unused_copy + 1) != 0) continue;
      if (visit(t, q, cap, best)) return true;
    }
    return true;
  }

  // The plain search over the chain of q's bucket: the earlier starts whose first five
  // bytes hash like q's, in increasing order. Returns false, with `best` meaningless, when
  // the chains' budget runs out first.
  bool walk_chain(std::size_t q, std::size_t cap, generic_match& best) {
    const byte* key = s_ + q;
    for (std::size_t entry = tables_.chains.first[q]; entry != 0;
         entry = tables_.chains.next[entry - 1]) {
      const std::size_t t = entry - 1;
      if (t >= q) break;
      if (chain_budget_ == 0) return false;
      --chain_budget_;
      // Equal hashes, different bytes.
      if (std::memcmp(s_ + t, key, generic_match_limits::unused_copy + 1) != 0) continue;
      const std::size_t m = match_length(s_ + t, key, generic_match_limits::unused_copy + 1, cap);
      chain_budget_ = m / 8 < chain_budget_ ? chain_budget_ - m / 8 : 0;
      // Strictly longer only: chains run in increasing order, so the lowest start stays.
      if (m > best.length) best = make_generic_match(m, t);
      if (m == cap) return true;
    }
    return true;
  }

  generic_match query_index(std::size_t q, std::size_t cap) {
    const std::size_t longest = tables_.index.longest_previous[q];
    const std::size_t m = longest < cap ? longest : cap;
    if (m <= generic_match_limits::unused_copy) return generic_match{0, 0};
    const std::size_t r = tables_.index.rank[q];
    return make_generic_match(m, lowest_start(extend_down(r, m), extend_up(r, m)));
  }

  // The lowest rank lo <= r with common[lo + 1 .. r] >= m: single ranks up to a block
  // boundary, whole blocks by binary lifting, then single ranks again. Block 0 holds
  // common[0] = 0, so the lifting never passes it.
  std::size_t extend_down(std::size_t r, std::size_t m) const {
    using generic_match_limits::rank_block;
    std::size_t lo = r;
    while (lo > 0 && (lo + 1) % rank_block != 0) {
      if (tables_.index.common[lo] < m) return lo;
      --lo;
    }
    if (lo == 0) return 0;
    std::size_t blocks = (lo + 1) / rank_block;  // lo ends block blocks - 1
    for (std::size_t k = generic_match_limits::block_levels; k-- > 0;) {
      const std::size_t width = std::size_t{1} << k;
      if (blocks >= width && tables_.index.blocks.common[k][blocks - width] >= m) blocks -= width;
    }
    lo = blocks * rank_block - 1;
    while (lo > 0 && tables_.index.common[lo] >= m) {
      --lo;
    }
    return lo;
  }

  // The highest rank hi >= r with common[r + 1 .. hi] >= m, the same way upward.
  std::size_t extend_up(std::size_t r, std::size_t m) const {
    using generic_match_limits::rank_block;
    std::size_t hi = r;
    while (hi + 1 < n_ && (hi + 1) % rank_block != 0) {
      if (tables_.index.common[hi + 1] < m) return hi;
      ++hi;
    }
    if (hi + 1 >= n_) return hi;
    std::size_t next = (hi + 1) / rank_block;  // the block that starts at hi + 1
    const std::size_t whole = n_ / rank_block;
    for (std::size_t k = generic_match_limits::block_levels; k-- > 0;) {
      const std::size_t width = std::size_t{1} << k;
      if (next + width <= whole && tables_.index.blocks.common[k][next] >= m) next += width;
    }
    hi = next * rank_block - 1;
    while (hi + 1 < n_ && tables_.index.common[hi + 1] >= m) {
      ++hi;
    }
    return hi;
  }

  // The lowest start over ranks lo .. hi: single ranks at both ends, whole blocks between.
  std::size_t lowest_start(std::size_t lo, std::size_t hi) const {
    using generic_match_limits::rank_block;
    std::size_t lowest = SIZE_MAX;
    std::size_t x = lo;
    for (; x <= hi && x % rank_block != 0; ++x) {
      lowest = lower(lowest, static_cast<std::size_t>(tables_.suffix[x]));
    }
    const std::size_t first = x / rank_block;
    const std::size_t end = (hi + 1) / rank_block;
    if (end > first) {
      std::size_t k = 0;
      while ((std::size_t{2} << k) <= end - first) {
        ++k;
      }
      lowest = lower(lowest, tables_.index.blocks.start[k][first]);
      lowest = lower(lowest, tables_.index.blocks.start[k][end - (std::size_t{1} << k)]);
      x = end * rank_block;
    }
    for (; x <= hi; ++x) {
      lowest = lower(lowest, static_cast<std::size_t>(tables_.suffix[x]));
    }
    return lowest;
  }

  static std::size_t lower(std::size_t a, std::size_t b) {
    return b < a ? b : a;
  }

  generic_match_tables& tables_;
  const byte* s_;
  std::size_t n_;
  std::size_t scan_budget_ = 0;
  std::size_t chain_budget_ = 0;
  method method_ = method::scan;
  bool chain_checked_ = false;  // the first budget of the scan is behind
  bool indexed_ = false;
  std::size_t candidates_ = 0;         // starts the scan extended
  std::size_t positions_scanned_ = 0;  // sum of the positions it searched for
  std::size_t cached_position_ = SIZE_MAX;
  generic_match cached_{0, 0};
};

}  // namespace romcodec

// Construction of the generic match finder's tables: the hash chains, and the suffix index
// (SA-IS, Kasai's LCP, the longest previous match of every position, and the block minima
// for long runs of ranks).
#include "generic_match.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace romcodec {
namespace {

using generic_match_limits::max_copy;

// Bump allocation from the tables' scratch, released in stack order by the recursion. The
// scratch holds the deepest recursion of the longest input (see scratch_bytes).
class scratch_arena {
 public:
  scratch_arena(byte* base, std::size_t capacity) : base_(base), capacity_(capacity) {}

  // `count` objects of T.
  template <class T>
  T* take(std::size_t count) {
    const std::size_t align = alignof(T);
    const std::size_t at = (used_ + align - 1) / align * align;
    assert(at <= capacity_ && count * sizeof(T) <= capacity_ - at);
    used_ = at + count * sizeof(T);
    return reinterpret_cast<T*>(base_ + at);
  }

  std::size_t mark() const { return used_; }
  void release(std::size_t mark) { used_ = mark; }

 private:
  byte* base_;
  [[maybe_unused]] std::size_t capacity_;  // read by the assertion only
  std::size_t used_ = 0;
};

// An entry of a suffix array: a start, below max_block_size, or 0 for a slot not yet filled,
// which the inductions pass over as they pass over the suffix at 0 (nothing precedes either);
// the naming sees no empty slot, as an induction fills every one. So the sort is the one a
// signed entry with its own mark for an empty slot gives, in half the memory.
using sa_entry = std::uint16_t;
constexpr sa_entry empty_slot = 0;

// Below this length a suffix array is sorted by direct comparison.
constexpr int direct_sort_limit = 10;

// True when the suffix at a sorts before the suffix at b; a proper prefix sorts first.
template <class symbol>
bool suffix_less(const symbol* s, int n, int a, int b) {
  while (a < n && b < n) {
    if (s[a] != s[b]) return s[a] < s[b];
    ++a;
    ++b;
  }
  return a == n;
}

template <class symbol>
void sort_suffixes_directly(const symbol* s, int n, sa_entry* sa) {
  for (int i = 0; i < n; ++i) {
    const int v = i;
    int j = i;
    for (; j > 0 && suffix_less(s, n, v, sa[j - 1]); --j) {
      sa[j] = sa[j - 1];
    }
    sa[j] = static_cast<sa_entry>(v);
  }
}

// The state of one level of SA-IS: the symbol types and the bucket starts.
template <class symbol>
struct induced_sort {
  const symbol* s;
  int n;
  int upper;                    // largest symbol value
  const byte* is_s;             // 1 for an S-type suffix, 0 for L-type
  const std::int32_t* l_start;  // first slot of each bucket (its L part)
  const std::int32_t* s_start;  // first slot of the S part of each bucket
  std::int32_t* slot;           // working copy of bucket positions
  sa_entry* sa;

  // Places the given LMS suffixes (in the order given) and induces every other one.
  void run(const std::int32_t* lms, int count) {
    for (int i = 0; i < n; ++i) {
      sa[i] = empty_slot;
    }
    copy_buckets(s_start);
    for (int i = 0; i < count; ++i) {
      sa[slot[s[lms[i]]]++] = static_cast<sa_entry>(lms[i]);
    }
    copy_buckets(l_start);
    // The last suffix is L-type: the empty suffix after it is smaller.
    sa[slot[s[n - 1]]++] = static_cast<sa_entry>(n - 1);
    for (int i = 0; i < n; ++i) {
      const int v = sa[i];
      if (v >= 1 && !is_s[v - 1]) sa[slot[s[v - 1]]++] = static_cast<sa_entry>(v - 1);
    }
    copy_buckets(l_start);
    for (int i = n - 1; i >= 0; --i) {
      const int v = sa[i];
      // The S part of bucket c ends where bucket c + 1 starts.
      if (v >= 1 && is_s[v - 1]) sa[--slot[s[v - 1] + 1]] = static_cast<sa_entry>(v - 1);
    }
  }

  void copy_buckets(const std::int32_t* from) {
    for (int c = 0; c <= upper + 1; ++c) {
      slot[c] = from[c];
    }
  }
};

// Whether the suffix at i is LMS: S-type after an L-type one.
inline bool is_lms(const byte* is_s, int i) {
  return i > 0 && is_s[i] && !is_s[i - 1];
}

// One pass from the end, which each of its three results needs and which one loop reads once:
// marks each suffix S-type (smaller than the suffix after it) or L-type, the last one L-type
// (the empty suffix after it is smaller); finds where each bucket starts (bucket c holds its
// L-type suffixes first, then its S-type ones); and writes the LMS positions in increasing
// order to the `count` entries before lms_end, where `count`, returned, is at most n / 2
// (LMS positions are never adjacent, nor 0). lms_end must have n / 2 + 1 entries before it:
// each step writes the entry the next LMS position would take, used or not.
template <class symbol>
int scan_suffix_types(const symbol* s, int n, int upper, byte* is_s, std::int32_t* l_start,
                      std::int32_t* s_start, std::int32_t* lms_end) {
  for (int c = 0; c <= upper + 1; ++c) {
    l_start[c] = s_start[c] = 0;
  }
  // l_start[c + 1] first counts the S-type suffixes of c, s_start[c] the L-type ones.
  is_s[n - 1] = 0;
  ++s_start[s[n - 1]];
  int count = 0;
  bool after_s = false;  // the type of the suffix at i + 1
  for (int i = n - 2; i >= 0; --i) {
    const bool here_s = s[i] < s[i + 1] || (s[i] == s[i + 1] && after_s);
    is_s[i] = static_cast<byte>(here_s);
    ++*(here_s ? &l_start[s[i] + 1] : &s_start[s[i]]);
    lms_end[-1 - count] = i + 1;
    count += after_s && !here_s;
    after_s = here_s;
  }
  for (int c = 0; c <= upper; ++c) {
    s_start[c] += l_start[c];
    l_start[c + 1] += s_start[c];
  }
  s_start[upper + 1] = l_start[upper + 1];
  return count;
}

// The LMS positions of one level and where each sits among them. LMS positions are never
// adjacent, so a / 2 tells them apart and `index` needs only n / 2 entries.
struct lms_positions {
  const std::int32_t* at;  // in increasing order
  sa_entry* index;         // entry a / 2: where LMS position a sits in `at`
  int count;

  int index_of(int a) const { return index[a / 2]; }
  // Where the LMS substring that starts at a ends: at the next LMS position, or the end.
  int substring_end(int a, int n) const {
    const int next = index_of(a) + 1;
    return next < count ? at[next] : n;
  }
};

// Names the LMS substrings in their induced order in sa, equal substrings alike, and writes
// the name of each, in text order, to reduced. Returns the greatest name. Overwrites sa,
// which the next induction refills: the sorted LMS positions move to its first `count`
// entries (each to an entry already read), and the index of the positions takes the entries
// after them (count + a / 2 < n, as count <= n / 2 and a < n).
template <class symbol>
int name_lms_substrings(const symbol* s, int n, const byte* is_s, sa_entry* sa,
                        const std::int32_t* lms, int count, std::int32_t* reduced) {
  int named = 0;
  for (int i = 0; i < n; ++i) {
    const int v = sa[i];
    if (is_lms(is_s, v)) sa[named++] = static_cast<sa_entry>(v);
  }
  const sa_entry* sorted_lms = sa;
  const lms_positions positions{lms, sa + count, count};
  for (int i = 0; i < count; ++i) {
    positions.index[lms[i] / 2] = static_cast<sa_entry>(i);
  }
  int name = 0;
  reduced[positions.index_of(sorted_lms[0])] = 0;
  for (int i = 1; i < count; ++i) {
    int a = sorted_lms[i - 1];
    int b = sorted_lms[i];
    const int end_a = positions.substring_end(a, n);
    const int end_b = positions.substring_end(b, n);
    bool same = end_a - a == end_b - b;
    if (same) {
      while (a < end_a && s[a] == s[b]) {
        ++a;
        ++b;
      }
      // Both substrings include the LMS symbol that ends them; the end of input is unique.
      same = a == end_a && a < n && b < n && s[a] == s[b];
    }
    if (!same) ++name;
    reduced[positions.index_of(sorted_lms[i])] = name;
  }
  return name;
}

template <class symbol>
void sort_suffixes(const symbol* s, int n, int upper, sa_entry* sa, scratch_arena& arena);

// The suffix array of the reduced string (one name per LMS substring): by recursion while
// names repeat; when they all differ, the order of the names is the order of the suffixes.
void sort_reduced(const std::int32_t* reduced, int count, int greatest_name, sa_entry* reduced_sa,
                  scratch_arena& arena) {
  if (greatest_name + 1 < count) {
    sort_suffixes(reduced, count, greatest_name, reduced_sa, arena);
    return;
  }
  for (int i = 0; i < count; ++i) {
    reduced_sa[reduced[i]] = static_cast<sa_entry>(i);
  }
}

// Suffix array of s[0 .. n - 1] with symbols 0 .. upper into sa, by SA-IS: induce from the
// LMS positions in text order, which sorts the LMS substrings; name them; sort the string of
// names; induce again from the LMS positions in that order.
template <class symbol>
void sort_suffixes(const symbol* s, int n, int upper, sa_entry* sa, scratch_arena& arena) {
  if (n < direct_sort_limit) {
    sort_suffixes_directly(s, n, sa);
    return;
  }
  const std::size_t mark = arena.mark();
  const std::size_t size = static_cast<std::size_t>(n);
  const std::size_t buckets = static_cast<std::size_t>(upper) + 2;
  byte* is_s = arena.take<byte>(size);
  std::int32_t* l_start = arena.take<std::int32_t>(buckets);
  std::int32_t* s_start = arena.take<std::int32_t>(buckets);
  std::int32_t* slot = arena.take<std::int32_t>(buckets);
  // LMS positions are never adjacent: at most n / 2.
  std::int32_t* lms = arena.take<std::int32_t>(size / 2 + 1);

  const int count = scan_suffix_types(s, n, upper, is_s, l_start, s_start, lms + size / 2 + 1);
  lms += size / 2 + 1 - static_cast<std::size_t>(count);
  // Sized by the count, so that the recursion below starts on pages already touched.
  std::int32_t* reduced = arena.take<std::int32_t>(static_cast<std::size_t>(count));
  induced_sort<symbol> induce{s, n, upper, is_s, l_start, s_start, slot, sa};
  induce.run(lms, count);
  if (count > 0) {
    const int greatest = name_lms_substrings(s, n, is_s, sa, lms, count, reduced);
    // Once the names are written sa is free until the next induction refills it, so the
    // suffix array of the names takes its first `count` entries.
    const sa_entry* reduced_sa = sa;
    sort_reduced(reduced, count, greatest, sa, arena);
    // The names are read no more: their array takes the LMS positions in sorted order.
    std::int32_t* ordered_lms = reduced;
    for (int i = 0; i < count; ++i) {
      ordered_lms[i] = lms[reduced_sa[i]];
    }
    induce.run(ordered_lms, count);
  }
  arena.release(mark);
}

// Kasai's algorithm: common[r] = lcp of the suffixes of ranks r - 1 and r, capped at the
// longest copy. Capping keeps the invariant that the next position's lcp is at least this
// one's minus 1, so the work stays linear.
void build_common_prefixes(generic_match_tables& t, const byte* s, std::size_t n) {
  std::size_t h = 0;
  t.index.common[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = t.index.rank[i];
    if (r == 0) {
      h = 0;
      continue;
    }
    const std::size_t j = static_cast<std::size_t>(t.suffix[r - 1]);
    const std::size_t left = n - (i > j ? i : j);
    h = match_length(s + i, s + j, h, left < max_copy ? left : max_copy);
    t.index.common[r] = static_cast<std::uint16_t>(h);
    if (h > 0) --h;
  }
}

// The longest previous match of every position. For the suffix of rank r, the earlier
// starts with the longest common prefix are the nearest ranks on either side whose starts
// are lower. One pass upward over the ranks keeps a stack of ranks with increasing starts:
// a rank r that pops an entry is the nearest rank after it with a lower start, the entry
// left on top is the nearest before r. The `before` of entry j + 1 is the lcp minimum
// between entries j and j + 1, so the running lcp with r folds it in as entries are popped.
void build_longest_previous(generic_match_tables& t, std::size_t n, generic_stack_entry* stack) {
  std::size_t depth = 0;
  for (std::size_t r = 0; r < n; ++r) {
    // The lcp with rank r - 1, which is the top of the stack.
    std::uint16_t lcp = r == 0 ? 0 : t.index.common[r];
    const auto start = static_cast<std::uint16_t>(t.suffix[r]);
    while (depth > 0 && stack[depth - 1].start > start) {
      --depth;
      const std::uint16_t before = stack[depth].before;
      t.index.longest_previous[stack[depth].start] = before > lcp ? before : lcp;
      // The gap between the new top and the entry popped is that entry's lcp with the entry
      // below it, taken when it was pushed and never changed since: its `before`.
      if (depth > 0 && before < lcp) lcp = before;
    }
    const std::uint16_t before = depth > 0 ? lcp : 0;
    stack[depth] = generic_stack_entry{start, before};
    ++depth;
  }
  // No later rank has a lower start than these.
  while (depth > 0) {
    --depth;
    t.index.longest_previous[stack[depth].start] = stack[depth].before;
  }
}

// Block minima of the LCP array and of the starts, and sparse tables over them.
void build_block_minima(generic_match_tables& t, std::size_t n) {
  using namespace generic_match_limits;
  const std::size_t blocks = n / rank_block;  // whole blocks only
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint16_t common = UINT16_MAX;
    std::int32_t start = INT32_MAX;
    for (std::size_t i = b * rank_block; i < (b + 1) * rank_block; ++i) {
      if (t.index.common[i] < common) common = t.index.common[i];
      if (t.suffix[i] < start) start = t.suffix[i];
    }
    t.index.blocks.common[0][b] = common;
    t.index.blocks.start[0][b] = static_cast<std::uint16_t>(start);
  }
  for (std::size_t k = 1; k < block_levels && (std::size_t{1} << k) <= blocks; ++k) {
    const std::size_t half = std::size_t{1} << (k - 1);
    for (std::size_t b = 0; b + 2 * half <= blocks; ++b) {
      const std::uint16_t c0 = t.index.blocks.common[k - 1][b];
      const std::uint16_t c1 = t.index.blocks.common[k - 1][b + half];
      t.index.blocks.common[k][b] = c0 < c1 ? c0 : c1;
      const std::uint16_t s0 = t.index.blocks.start[k - 1][b];
      const std::uint16_t s1 = t.index.blocks.start[k - 1][b + half];
      t.index.blocks.start[k][b] = s0 < s1 ? s0 : s1;
    }
  }
}

}  // namespace

generic_match_finder::generic_match_finder(generic_match_tables& tables, byte_view in,
                                           generic_search_mode mode)
    : tables_(tables), s_(in.data), n_(in.size) {
  assert(in.size <= max_block_size);
  switch (mode) {
    case generic_search_mode::adaptive:
      scan_budget_ = chain_check_per_byte * n_ + chain_check_floor;
      break;
    case generic_search_mode::scan_only:
      scan_budget_ = SIZE_MAX;
      chain_checked_ = true;
      break;
    case generic_search_mode::chains_only:
      chain_budget_ = SIZE_MAX;
      method_ = method::chains;
      break;
    case generic_search_mode::chains_then_index:
      chain_budget_ = n_;
      method_ = method::chains;
      break;
    case generic_search_mode::index_only:
      method_ = method::index;
      break;
    case generic_search_mode::index_built:
      assert(tables.indexed.data == in.data && tables.indexed.size == in.size);
      method_ = method::index;
      indexed_ = true;
      break;
  }
  if (method_ == method::chains) build_generic_chains(tables_, in, 0);
}

void generic_match_finder::leave_scan(std::size_t q) {
  if (chain_checked_) {
    method_ = method::index;
    return;
  }
  chain_checked_ = true;
  const std::size_t limit = chain_entries_per_position * (n_ - q);
  if (chains_look_short(q) && build_generic_chains(tables_, byte_view{s_, n_}, q, limit) <= limit) {
    method_ = method::chains;
    chain_budget_ = chain_budget_per_byte * n_;
    return;
  }
  const std::size_t second_budget =
      (scan_budget_per_byte - chain_check_per_byte) * n_ + scan_budget_floor - chain_check_floor;
  // A query costs the scan work in proportion to its position, so the positions still to come
  // cost about ((n / q)^2 - 1) times what the first budget bought: where that is more than
  // the second budget, the index is built now rather than after it.
  const double ahead = static_cast<double>(n_) / static_cast<double>(q);
  const double spent = static_cast<double>(chain_check_per_byte * n_ + chain_check_floor);
  if (spent * (ahead * ahead - 1) > static_cast<double>(second_budget)) {
    method_ = method::index;
    return;
  }
  scan_budget_ = second_budget;
}

// Whether the chains are worth building: the scan's candidates so far, per position
// searched for, give a rough density of earlier matches, and chains grow with the
// position, so the positions still to come meet about density * (q + n) / 2 entries.
// Binaries and tiles come out far above the limit; for the rest the count taken while
// building decides.
bool generic_match_finder::chains_look_short(std::size_t q) const {
  const double density =
      static_cast<double>(candidates_) / static_cast<double>(positions_scanned_ + 1);
  const double rough = density * static_cast<double>(q + n_) / 2;
  return rough <= static_cast<double>(rough_chain_limit * chain_entries_per_position);
}

std::size_t build_generic_chains(generic_match_tables& t, byte_view in, std::size_t from,
                                 std::size_t limit) {
  constexpr std::size_t key_length = generic_match_limits::unused_copy + 1;
  assert(in.size <= max_block_size);
  if (in.size < key_length) return 0;
  t.indexed = byte_view{};
  generic_chains& chains = t.chains;
  const std::size_t positions = in.size - key_length + 1;
  // A short input empties only the buckets it uses.
  if (positions > generic_match_limits::chain_buckets / 8) {
    std::memset(chains.newest, 0, sizeof chains.newest);
  } else {
    for (std::size_t p = 0; p < positions; ++p)
      chains.newest[chain_bucket(in.data + p)] = 0;
  }
  // Files p as the newest entry of its chain; returns the entries before it.
  const auto link = [&](std::size_t p) {
    std::uint16_t& newest = chains.newest[chain_bucket(in.data + p)];
    const auto entry = static_cast<std::uint16_t>(p + 1);
    std::size_t before = 0;
    if (newest == 0) {
      chains.first[p] = entry;
    } else {
      before = chains.next[newest - 1] + std::size_t{1};
      chains.next[newest - 1] = entry;
      chains.first[p] = chains.first[newest - 1];
    }
    chains.next[p] = static_cast<std::uint16_t>(before);
    newest = entry;
    return before;
  };
  const std::size_t counted_from = from < positions ? from : positions;
  for (std::size_t p = 0; p < counted_from; ++p)
    link(p);
  // The count only grows: past the limit the answer is settled. It is looked at once a stretch,
  // which costs the loop nothing.
  constexpr std::size_t stretch = 1024;
  std::size_t entries = 0;
  for (std::size_t p = counted_from; p < positions && entries <= limit;) {
    const std::size_t end = positions - p > stretch ? p + stretch : positions;
    for (; p < end; ++p)
      entries += link(p);
  }
  return entries;
}

void build_generic_suffix_index(generic_match_tables& t, byte_view in) {
  const std::size_t n = in.size;
  assert(n > 0 && n <= max_block_size);
  scratch_arena arena(t.sort_scratch, sizeof t.sort_scratch);
  sort_suffixes(in.data, static_cast<int>(n), 255, t.suffix, arena);
  for (std::size_t r = 0; r < n; ++r) {
    t.index.rank[static_cast<std::size_t>(t.suffix[r])] = static_cast<std::uint16_t>(r);
  }
  build_common_prefixes(t, in.data, n);

  build_longest_previous(t, n, t.index.stack);
  build_block_minima(t, n);
  t.indexed = in;
}

}  // namespace romcodec

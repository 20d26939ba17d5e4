// The shortest generic blocks: literals of 1 to 127 bytes, byte runs, runs of a 2- or 4-byte
// pattern and copies, each with a count of 1 to 1023, copies from a position below the one they
// fill, ended by 00, as the exact packer writes them (no patterns of 3 words or more).
//
// cost[x] is the fewest bytes that code input x..n-1, the 00 included:
//   cost[n] = 1,
//   cost[x] = min(1 + L + cost[x + L]  for 1 <= L <= 127,
//                 3 + cost[x + L]      for 1 <= L <= R(x), the run of equal bytes at x,
//                 4 + cost[x + 2c]     for 1 <= c <= P2(x), the pairs repeated at x,
//                 6 + cost[x + 4c]     for 1 <= c <= P4(x), the quads repeated at x,
//                 4 + cost[x + L]      for 1 <= L <= M(x), the longest earlier match at x),
// every count capped at 1023. Unlike gb, cost can grow with x (cutting the first byte off a
// pattern leaves an odd length), so each op kind keeps its own sliding minimum. Each window's
// high end moves down by one position (or one period) at most per step, since the run, the
// pattern and the match at x + 1 (or x + period) are at most one step shorter than at x.
//
// M(x) and a source for it come from the suffix array of the whole input: among the suffixes
// that start before x, the ones with the longest common prefix with x's are its nearest
// neighbours in sorted order, one on each side (previous and next smaller start).
#include <algorithm>
#include <cstring>

#include "byte_writer.h"
#include "codecs.h"
#include "generic_match.h"
#include "packer_forms.h"
#include "search_helpers.h"
#include "shortest.h"
#include "shortest_program.h"

namespace romcodec {
namespace {

using shortest_detail::backward_minimum;
using shortest_detail::choice;
using shortest_detail::keep;

constexpr byte end_op = 0x00;
constexpr byte byte_run_op = 0x80;
constexpr byte pair_op = 0x84;
constexpr byte quad_op = 0x88;
constexpr byte copy_op = 0xFC;
using generic_forms::max_count;
using generic_forms::max_literal;
constexpr std::uint32_t byte_run_cost = 3;
constexpr std::uint32_t pair_cost = 4;
constexpr std::uint32_t quad_cost = 6;
constexpr std::uint32_t copy_cost = 4;
constexpr std::uint32_t end_cost = 1;
// Shorter ops of these kinds never beat a literal of the same bytes, so their windows are
// kept only from these lengths (or counts) on.
constexpr std::uint32_t useful_run = 3;
constexpr std::uint32_t useful_copy = 4;
constexpr std::uint32_t useful_patterns = 2;

enum : byte { literal_kind, byte_run_kind, pair_kind, quad_kind, copy_kind };

void put_counted(byte_writer& out, byte op, std::size_t count) {
  out.put(static_cast<byte>(op | (count >> 8)));
  out.put(static_cast<byte>(count & 0xFF));
}

// Where the copies read from when the longest matches came from the suffix index of the
// input's first `indexed` bytes: the program sets the source of the positions of the repeats
// only (every one of them that no span holds is weighed, and a span gives its own), so a copy
// anywhere else finds its source in the index, and only when the block copies from there.
struct source_finder {
  const generic_match_tables* tables = nullptr;
  std::uint32_t indexed = 0;
  const shortest_repeat* repeats = nullptr;  // in increasing order
  std::size_t repeat_count = 0;
};

// Whether a position lies in one of the repeats, asked in increasing order.
class repeat_cursor {
 public:
  repeat_cursor(const shortest_repeat* repeats, std::size_t count)
      : repeats_(repeats), count_(count) {}

  bool holds(std::size_t x) {
    while (next_ < count_ && repeats_[next_].last < x)
      ++next_;
    return next_ < count_ && repeats_[next_].first <= x;
  }

 private:
  const shortest_repeat* repeats_;
  std::size_t count_;
  std::size_t next_ = 0;
};

std::uint32_t source_of(const generic_match_tables& tables, std::uint32_t n, std::uint32_t x,
                        std::uint32_t length);

// The block that the chosen ops make, from 0 on. A position inside a span takes the op of the
// position it stands for, a copy from the span's distance back.
encode_result write_block(byte_view in, byte_span dst, const shortest_tables& t,
                          std::size_t span_count, source_finder sources = {}) {
  byte_writer out(dst);
  shortest_detail::span_cursor spans(t.spans, span_count);
  repeat_cursor repeats(sources.repeats, sources.repeat_count);
  for (std::size_t x = 0; x < in.size;) {
    std::size_t op = x;
    const shortest_span* span = spans.holding(x);
    if (span != nullptr) op = shortest_detail::span_image(*span, static_cast<std::uint32_t>(x));
    const std::size_t length = t.step[op];
    const byte* s = in.data + x;
    switch (t.kind[op]) {
      case literal_kind:
        out.put(static_cast<byte>(length));
        out.put_bytes(s, length);
        break;
      case byte_run_kind:
        put_counted(out, byte_run_op, length);
        out.put(s[0]);
        break;
      case pair_kind:
        put_counted(out, pair_op, length / 2);
        out.put_bytes(s, 2);
        break;
      case quad_kind:
        put_counted(out, quad_op, length / 4);
        out.put_bytes(s, 4);
        break;
      case copy_kind: {
        std::uint32_t from = 0;
        if (span != nullptr) {
          from = static_cast<std::uint32_t>(x) - span->source;
        } else if (sources.tables != nullptr && !repeats.holds(x)) {
          from = source_of(*sources.tables, sources.indexed, static_cast<std::uint32_t>(x),
                           static_cast<std::uint32_t>(length));
        } else {
          from = t.source[x];
        }
        put_counted(out, copy_op, length);
        out.put(static_cast<byte>(from & 0xFF));
        out.put(static_cast<byte>(from >> 8));
        break;
      }
    }
    x += length;
  }
  out.put(end_op);
  if (out.overflowed()) return encode_result{codec_status::packed_too_large, 0};
  return encode_result{codec_status::ok, out.size};
}

// Every length of every op at every position, each checked by itself; copies from every
// earlier start.
encode_result shortest_plain(byte_view in, byte_span dst, shortest_tables& t) {
  if (in.size > max_block_size) return encode_result{codec_status::packed_too_large, 0};
  const byte* s = in.data;
  const std::size_t n = in.size;
  t.cost[n] = end_cost;
  for (std::size_t x = n; x-- > 0;) {
    choice best;
    shortest_detail::offer_literals(best, t.cost, x, n, max_literal, literal_kind);
    for (std::size_t length = 1; length <= max_count && x + length <= n; ++length) {
      if (s[x + length - 1] != s[x]) break;
      best.offer(byte_run_cost + t.cost[x + length], byte_run_kind,
                 static_cast<std::uint32_t>(length));
    }
    for (std::size_t width : {2, 4}) {
      for (std::size_t count = 1; count <= max_count && x + count * width <= n; ++count) {
        if (count > 1 && std::memcmp(s + x, s + x + (count - 1) * width, width) != 0) break;
        best.offer((width == 2 ? pair_cost : quad_cost) + t.cost[x + count * width],
                   width == 2 ? pair_kind : quad_kind, static_cast<std::uint32_t>(count * width));
      }
    }
    // The longest match over every earlier start, then every length up to it.
    const std::size_t cap = std::min(max_count, n - x);
    std::size_t longest = 0;
    std::size_t from = 0;
    for (std::size_t start = 0; start < x && longest < cap; ++start) {
      std::size_t m = 0;
      while (m < cap && s[start + m] == s[x + m])
        ++m;
      if (m > longest) {
        longest = m;
        from = start;
      }
    }
    t.source[x] = static_cast<std::uint16_t>(from);
    for (std::size_t length = 1; length <= longest; ++length)
      best.offer(copy_cost + t.cost[x + length], copy_kind, static_cast<std::uint32_t>(length));
    keep(t, x, best);
  }
  return write_block(in, dst, t, 0);
}

// An earlier start whose suffix shares at least `length` bytes with x's, where one exists:
// the ranks nearest x's on either side, as long as their common prefix with it holds.
std::uint32_t source_of(const generic_match_tables& tables, std::uint32_t n, std::uint32_t x,
                        std::uint32_t length) {
  const std::uint16_t* common = tables.index.common;  // lcp of ranks r - 1 and r
  const std::uint32_t r = tables.index.rank[x];
  for (std::uint32_t k = r; k > 0 && common[k] >= length; --k) {
    if (static_cast<std::uint32_t>(tables.suffix[k - 1]) < x) return tables.suffix[k - 1];
  }
  for (std::uint32_t k = r + 1; k < n && common[k] >= length; ++k) {
    if (static_cast<std::uint32_t>(tables.suffix[k]) < x) return tables.suffix[k];
  }
  return 0;
}

// match_length for what may run on for most of the input, as a repeat's end does: equal
// blocks go by memcmp, whose wide compares pass them several times faster, and match_length
// finds the first difference inside the block that has one, so the length is the same.
std::uint32_t long_match_length(const byte* a, const byte* b, std::uint32_t known,
                                std::uint32_t cap) {
  constexpr std::uint32_t block = 256;
  std::uint32_t m = known;
  while (cap - m >= block && std::memcmp(a + m, b + m, block) == 0)
    m += block;
  return static_cast<std::uint32_t>(match_length(a, b, m, cap));
}

// The long repeats of the input: stretches in which every byte equals the one a distance d
// before, long enough that copies from d of the longest count fit in them. Every 256th
// position is an anchor, filed by its first 8 bytes (hashed, the newest of a bucket kept);
// every position looks up its own 8 bytes, and a match that runs on for a repeat's length is
// followed back and on as far as it goes. A repeat of some 1300 bytes or more holds an anchor
// in its source, so it is found unless a newer anchor took that bucket; one missed only
// leaves its positions to the program one by one. Returns how many repeats it found.
std::size_t find_repeats(byte_view in, shortest_tables& t) {
  constexpr std::uint32_t anchor_every = 256;
  constexpr std::uint32_t key_bytes = 8;
  constexpr std::uint16_t no_anchor = UINT16_MAX;  // no anchor is the last position
  constexpr unsigned bucket_bits = shortest_limits::chain_hash_bits;
  constexpr std::size_t max_repeats = sizeof t.repeats / sizeof t.repeats[0];
  const byte* s = in.data;
  const std::uint32_t n = static_cast<std::uint32_t>(in.size);
  if (n < key_bytes + anchor_every) return 0;
  std::uint16_t* anchors = t.chain_head[0];
  std::memset(anchors, 0xFF, sizeof t.chain_head[0]);
  const auto bucket = [&](std::uint32_t p) {
    return hash_key(load_le<std::uint64_t>(s + p), bucket_bits);
  };
  std::size_t count = 0;
  std::uint32_t covered = 0;  // the end of the last repeat
  std::uint32_t filed = 0;    // anchors below this are filed
  for (std::uint32_t x = 1; x + key_bytes <= n; ++x) {
    for (; filed < x; filed += anchor_every)
      anchors[bucket(filed)] = static_cast<std::uint16_t>(filed);
    const std::uint32_t p = anchors[bucket(x)];
    if (p == no_anchor || std::memcmp(s + p, s + x, key_bytes) != 0) continue;
    // Measured first only as far as a repeat's least length, for the many that stop short.
    const std::uint32_t least = static_cast<std::uint32_t>(max_count) + 1;
    if (match_length(s + p, s + x, key_bytes, std::min(least, n - x)) < least) continue;
    const std::uint32_t d = x - p;
    const std::uint32_t end = x + long_match_length(s + p, s + x, least, n - x);
    std::uint32_t first = x;
    while (first > covered && first > d && s[first - 1] == s[first - 1 - d])
      --first;
    const std::uint32_t last = end == n ? n - 1 : end - static_cast<std::uint32_t>(max_count);
    if (count == max_repeats) break;
    t.repeats[count++] = shortest_repeat{first, last, end, d, d};
    covered = end;
    x = end - 1;
  }
  return count;
}

// The longest earlier match of each position from 0 to `last` by trying every earlier start.
void find_longest_matches_plainly(byte_view in, std::size_t last, shortest_tables& t) {
  for (std::size_t x = 0; x <= last; ++x) {
    const std::size_t cap = std::min(max_count, in.size - x);
    std::size_t longest = 0;
    std::size_t from = 0;
    for (std::size_t start = 0; start < x && longest < cap; ++start) {
      const std::size_t m = match_length(in.data + start, in.data + x, 0, cap);
      if (m > longest) {
        longest = m;
        from = start;
      }
    }
    t.reach[x] = static_cast<std::uint16_t>(longest);
    t.source[x] = static_cast<std::uint16_t>(from);
  }
}

// The longest earlier match of each position below `searched`, through chains of the earlier
// positions by their first four bytes (hashed), walked whole, newest first, up to the cap:
// shorter matches never beat a literal, so they count as none. Where the walks pass a few
// positions per byte searched so far the chains are given up (false), and the suffix index,
// whose cost does not grow with repeats, takes over; inputs with few repeats of each four
// bytes (random bytes, many binaries) are done far sooner by the chains.
// `head` has 2^16 words.
bool find_longest_matches_by_chains(byte_view in, std::size_t searched, shortest_tables& t,
                                    std::uint16_t* head) {
  constexpr std::size_t walks_per_byte = 4;
  constexpr std::size_t walks_floor = 4096;
  constexpr unsigned bucket_bits = 16;
  constexpr std::size_t buckets = std::size_t{1} << bucket_bits;
  const byte* s = in.data;
  const std::size_t n = in.size;
  // Entries hold position + 1, and 0 ends a chain; the links use step, which the program
  // fills only later.
  std::uint16_t* next = t.step;
  std::memset(head, 0, buckets * sizeof head[0]);
  std::size_t walked = 0;
  for (std::size_t x = 0; x < searched; ++x) {
    const std::size_t cap = std::min(max_count, n - x);
    std::size_t best = 0;
    std::size_t from = 0;
    if (cap >= useful_copy) {
      const std::size_t bucket = hash_key(load_le<std::uint32_t>(s + x), bucket_bits);
      for (std::size_t entry = head[bucket]; entry != 0; entry = next[entry - 1]) {
        const std::size_t j = entry - 1;
        ++walked;
        // Only a longer match counts, and it must agree one byte past the best so far.
        if (s[j + best] != s[x + best] || std::memcmp(s + j, s + x, useful_copy) != 0) continue;
        const std::size_t m = match_length(s + j, s + x, useful_copy, cap);
        if (m > best) {
          best = m;
          from = j;
          if (best == cap) break;
        }
      }
      if (walked > walks_per_byte * x + walks_floor) return false;
      next[x] = head[bucket];
      head[bucket] = static_cast<std::uint16_t>(x + 1);
    }
    t.reach[x] = static_cast<std::uint16_t>(best >= useful_copy ? best : 0);
    t.source[x] = static_cast<std::uint16_t>(from);
  }
  return true;
}

// What a position offers the program: the longest op of each kind that can beat a literal of
// its bytes (0 for none) and the longest literal. Two positions that offer the same get the
// same choice, their costs shifted alike.
struct offer {
  std::uint32_t literal;
  std::uint32_t run;
  std::uint32_t match;
  std::uint32_t pairs;
  std::uint32_t quads;

  bool operator==(const offer& o) const {
    return literal == o.literal && run == o.run && match == o.match && pairs == o.pairs &&
           quads == o.quads;
  }
  bool operator!=(const offer& o) const { return !(*this == o); }

  // The farthest an op reaches.
  std::uint32_t reach() const { return std::max({literal, run, match, 2 * pairs, 4 * quads}); }
};

// The stretches at a position: equal bytes, bytes equal to the one 2 before, 4 before; each
// counted up to a little past the longest op, which is all that an offer reads.
struct stretches {
  static constexpr std::uint32_t counted = 4 * max_count + 8;
  std::uint32_t same = 0;
  std::uint32_t pair = 0;
  std::uint32_t quad = 0;

  // From those at x + 1 to those at x.
  void step(const byte* s, std::uint32_t n, std::uint32_t x) {
    if (x + 4 < n) {
      // Away from the end, where every byte compared is there: the same steps, unchecked.
      same = s[x + 1] == s[x] ? std::min(same + 1, counted) : 1;
      pair = s[x + 2] == s[x] ? std::min(pair + 1, counted) : 2;
      quad = s[x + 4] == s[x] ? std::min(quad + 1, counted) : 4;
      return;
    }
    same = x + 1 < n && s[x + 1] == s[x] ? std::min(same + 1, counted) : 1;
    pair = x + 2 < n && s[x + 2] == s[x] ? std::min(pair + 1, counted) : std::min(2u, n - x);
    quad = x + 4 < n && s[x + 4] == s[x] ? std::min(quad + 1, counted) : std::min(4u, n - x);
  }

  // The same, measured at x directly.
  void measure(const byte* s, std::uint32_t n, std::uint32_t x) {
    auto stretch = [&](std::uint32_t d) {
      if (n - x <= d) return n - x;
      return d + static_cast<std::uint32_t>(
                     match_length(s + x, s + x + d, 0, std::min(counted - d, n - x - d)));
    };
    same = stretch(1);
    pair = stretch(2);
    quad = stretch(4);
  }

  // The bytes from x on that the stretches looked at.
  std::uint32_t extent() const { return std::max({same, pair, quad}) + 1; }
};

// The window of one pattern width's positions of one class (x mod width), kept while the
// class has useful patterns.
struct pattern_window {
  backward_minimum window;
  bool active = false;
};

// The program from the end down, one position at a time, except where a long repeat makes
// the positions alike: there, once a stretch of them as long as their longest op has costs
// that repeat with the most efficient op's length and cost, the rest of the repeat below is
// settled as a span (each position costs what the position one such op further on costs,
// plus that op's cost, and chooses alike). That holds by induction, because the positions
// below offer what the ones above do: the stretches repeat with the repeat's distance, which
// one distance's worth of positions shows, and every match is the longest possible.
class generic_program {
 public:
  // `reach`: the longest earlier match of each position outside the repeats, at most 1023
  // bytes.
  generic_program(byte_view in, shortest_tables& t, const std::uint16_t* reach,
                  std::size_t repeat_count)
      : s_(in.data),
        n_(static_cast<std::uint32_t>(in.size)),
        t_(t),
        reach_(reach),
        repeat_(repeat_count),
        literals_(t.window[0], max_literal),
        runs_(t.window[1], max_count),
        copies_(t.window[2], max_count),
        pairs_{{backward_minimum(t.window[3], max_count)},
               {backward_minimum(t.window[4], max_count)}},
        quads_{{backward_minimum(t.window[5], max_count)},
               {backward_minimum(t.window[6], max_count)},
               {backward_minimum(t.window[7], max_count)},
               {backward_minimum(t.window[8], max_count)}} {}

  // Fills cost, kind, step (and source for copies) from n down to 0; returns the spans.
  std::size_t run() {
    t_.cost[n_] = end_cost;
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
  // The repeat whose positions from first to last hold x, or null.
  const shortest_repeat* repeat_at(std::uint32_t x) {
    while (repeat_ > 0 && t_.repeats[repeat_ - 1].first > x)
      --repeat_;
    if (repeat_ == 0 || t_.repeats[repeat_ - 1].last < x) return nullptr;
    return &t_.repeats[repeat_ - 1];
  }

  offer offer_at(std::uint32_t x, const stretches& at, const shortest_repeat* repeat) {
    std::uint32_t match = reach_[x];
    if (repeat != nullptr) {
      match = std::min<std::uint32_t>(static_cast<std::uint32_t>(max_count), n_ - x);
      t_.source[x] = static_cast<std::uint16_t>(x - repeat->distance);
    }
    const std::uint32_t run = std::min<std::uint32_t>(at.same, max_count);
    const std::uint32_t pairs = std::min<std::uint32_t>(at.pair / 2, max_count);
    const std::uint32_t quads = std::min<std::uint32_t>(at.quad / 4, max_count);
    return offer{std::min<std::uint32_t>(static_cast<std::uint32_t>(max_literal), n_ - x),
                 run >= useful_run ? run : 0, match >= useful_copy ? match : 0,
                 pairs >= useful_patterns ? pairs : 0, quads >= useful_patterns ? quads : 0};
  }

  // cost[x] and its choice, from the windows of each kind that x offers.
  void weigh(std::uint32_t x, const offer& here) {
    choice best;
    if (here.match >= here.literal) {
      // A copy of the same bytes costs no more than a literal of 3 or more: only literals of 1
      // and 2 bytes count, and the window waits until it is needed again.
      best.offer(2 + t_.cost[x + 1], literal_kind, 1);
      if (here.literal >= 2) best.offer(3 + t_.cost[x + 2], literal_kind, 2);
      literals_stale_ = true;
    } else {
      if (literals_stale_) {
        literals_.clear();
        for (std::uint32_t j = x + here.literal; j > x + 1; --j)
          literals_.add(j, j + t_.cost[j]);
        literals_stale_ = false;
      }
      literals_.add(x + 1, x + 1 + t_.cost[x + 1]);
      literals_.drop_above(x + here.literal);
      best.offer(literals_.least().value + 1 - x, literal_kind, literals_.least().position - x);
    }
    if (here.run > 0) {
      slide(runs_, last_run_ == 0, x, here.run);
      best.offer(byte_run_cost + runs_.least().value, byte_run_kind, runs_.least().position - x);
    }
    if (here.match > 0) {
      slide(copies_, last_match_ == 0, x, here.match);
      best.offer(copy_cost + copies_.least().value, copy_kind, copies_.least().position - x);
    }
    // Most positions of most inputs offer no pattern while every pattern window is idle.
    if (here.pairs != 0 || here.quads != 0 || active_patterns_ != 0) {
      weigh_patterns(x, pairs_[x % 2], 2, here.pairs, pair_cost, pair_kind, best);
      weigh_patterns(x, quads_[x % 4], 4, here.quads, quad_cost, quad_kind, best);
    }
    keep(t_, x, best);
    // Only the two fields that the windows read: a copy of the whole offer would be read back
    // from the stack wider than it was just written, a stall at every position.
    last_run_ = here.run;
    last_match_ = here.match;
  }

  // The window x + 1 .. x + longest. Started afresh it holds every position up to the high end;
  // else x + 1 enters and the positions past the high end leave.
  void slide(backward_minimum& w, bool afresh, std::uint32_t x, std::uint32_t longest) {
    if (afresh) {
      w.clear();
      for (std::uint32_t j = x + longest; j > x + 1; --j)
        w.add(j, t_.cost[j]);
    }
    w.add(x + 1, t_.cost[x + 1]);
    w.drop_above(x + longest);
  }

  void weigh_patterns(std::uint32_t x, pattern_window& w, std::uint32_t width, std::uint32_t count,
                      std::uint32_t op_cost, byte kind, choice& best) {
    if (count == 0) {
      if (w.active) {
        w.active = false;
        --active_patterns_;
      }
      return;
    }
    if (!w.active) {
      w.window.clear();
      for (std::uint32_t c = count; c > 1; --c)
        w.window.add(x + c * width, t_.cost[x + c * width]);
      w.active = true;
      ++active_patterns_;
    }
    w.window.add(x + width, t_.cost[x + width]);
    w.window.drop_above(x + count * width);
    best.offer(op_cost + w.window.least().value, kind, w.window.least().position - x);
  }

  // The most efficient op that `o` offers at its longest: the period and cost of a span.
  static void best_step(const offer& o, std::uint32_t& period, std::uint32_t& step_cost) {
    shortest_detail::most_efficient_op best(o.literal);
    best.consider(o.match, copy_cost);
    best.consider(o.run, byte_run_cost);
    best.consider(2 * o.pairs, pair_cost);
    best.consider(4 * o.quads, quad_cost);
    period = best.period;
    step_cost = best.step_cost;
  }

  // After cost[x]: counts the positions from x up that offer what x offers and whose costs
  // repeat one period on. Once they span the longest op, settles the repeat's positions below
  // x as a span if they offer the same; returns whether it did.
  bool settle_below(std::uint32_t x, const offer& here, const shortest_repeat& repeat) {
    if (here != alike_offer_) {
      alike_offer_ = here;
      alike_ = 0;
      best_step(here, period_, step_cost_);
    }
    const std::uint32_t period = period_;
    const std::uint32_t step_cost = step_cost_;
    const bool repeats = x + period <= n_ && t_.cost[x] == t_.cost[x + period] + step_cost;
    alike_ = repeats ? alike_ + 1 : 0;
    if (alike_ < here.reach() || x <= repeat.first) return false;
    // A failed look below waits for another stretch of alike positions before the next one.
    alike_ = 0;
    // One period's worth of positions below x, with the stretches carried down from x.
    const std::uint32_t d = repeat.period;
    const std::uint32_t low = x - repeat.first > d ? x - d : repeat.first;
    stretches below = stretches_;
    std::uint32_t farthest = 0;
    for (std::uint32_t y = x; y-- > low;) {
      below.step(s_, n_, y);
      if (offer_at(y, below, &repeat) != here) return false;
      farthest = std::max(farthest, y + below.extent());
    }
    // The stretches further down repeat these only while what they looked at lies inside the
    // repeat.
    if (farthest > repeat.end) return false;
    const shortest_span& span = t_.spans[spans_++] =
        shortest_span{repeat.first, x - 1, period, step_cost, repeat.distance};
    shortest_detail::settle_span_start(span, t_.cost, 4 * static_cast<std::uint32_t>(max_count));
    // The windows of the position below the span start afresh.
    stretches_.measure(s_, n_, span.first);
    last_run_ = 0;
    last_match_ = 0;
    for (pattern_window& w : pairs_)
      w.active = false;
    for (pattern_window& w : quads_)
      w.active = false;
    active_patterns_ = 0;
    literals_stale_ = true;
    return true;
  }

  const byte* s_;
  std::uint32_t n_;
  shortest_tables& t_;
  const std::uint16_t* reach_;
  std::size_t repeat_;  // repeats below this index may still hold positions to come
  std::size_t spans_ = 0;
  stretches stretches_;
  // The run and the match that the position above offered, for the windows kept only while
  // useful.
  std::uint32_t last_run_ = 0;
  std::uint32_t last_match_ = 0;
  std::uint32_t alike_ = 0;
  offer alike_offer_{};
  // The most efficient op of alike_offer_ at its longest.
  std::uint32_t period_ = 0;
  std::uint32_t step_cost_ = 0;
  backward_minimum literals_;
  bool literals_stale_ = true;  // the literal window does not hold the positions above
  backward_minimum runs_;
  backward_minimum copies_;
  pattern_window pairs_[2];
  pattern_window quads_[4];
  std::uint32_t active_patterns_ = 0;  // the pattern windows that are active
};

// Where the chains of the match search keep their heads: in the generic tables, on pages that
// the index (built next if the chains give up) or the exact packer's own search would touch
// anyway, unless those tables hold an index of this input that the exact packer built and both
// may use.
std::uint16_t* chain_heads(search_scratch& scratch, byte_view in) {
  static_assert(sizeof(shortest_tables::pair_head) / sizeof(std::uint16_t) ==
                generic_match_limits::chain_buckets);
  if (generic_index_ready(scratch, in)) return shortest_tables_of(scratch).pair_head;
  return lend_generic_buckets(generic_tables_of(scratch));
}

encode_result shortest_fast(byte_view in, byte_span dst, search_scratch& scratch) {
  if (in.size > max_block_size) return encode_result{codec_status::packed_too_large, 0};
  shortest_tables& t = shortest_tables_of(scratch);
  generic_match_tables& index = generic_tables_of(scratch);
  const std::size_t n = in.size;
  const std::size_t repeat_count = find_repeats(in, t);
  // Matches are searched for up to the last position that no repeat settles; the rest of the
  // input only lengthens them, up to 1023 bytes.
  std::size_t searched = n;
  if (repeat_count > 0 && t.repeats[repeat_count - 1].last == n - 1) {
    searched = t.repeats[repeat_count - 1].first;
  }
  constexpr std::size_t plain_search_below = 256;
  source_finder sources;
  const std::uint16_t* reach = t.reach;
  if (searched < plain_search_below) {
    if (searched > 0) find_longest_matches_plainly(in, searched - 1, t);
  } else if (!find_longest_matches_by_chains(in, searched, t, chain_heads(scratch, in))) {
    const byte_view prefix{in.data, std::min(n, searched + max_count)};
    // The index of the whole input, built by another packer, is the one built here.
    if (prefix.size != n || !generic_index_ready(scratch, in)) {
      build_generic_suffix_index(index, prefix);
    }
    // The longest matches are read where the index holds them.
    reach = index.index.longest_previous;
    sources =
        source_finder{&index, static_cast<std::uint32_t>(prefix.size), t.repeats, repeat_count};
  }
  generic_program program(in, t, reach, repeat_count);
  return write_block(in, dst, t, program.run(), sources);
}

}  // namespace

encode_result encode_generic_shortest(byte_view in, byte_span dst, search_scratch& scratch) {
  return shortest_fast(in, dst, scratch);
}

encode_result encode_generic_shortest_reference(byte_view in, byte_span dst,
                                                shortest_tables& tables) {
  return shortest_plain(in, dst, tables);
}

}  // namespace romcodec

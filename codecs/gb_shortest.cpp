// The shortest gb blocks: literals of 1 to 127 bytes and copies of 2 to 127 bytes from 1 to
// 255 back, then the closing 00, behind the header that counts the bytes after it, as the
// exact packer writes them.
//
// cost[x] is the fewest bytes that code input x..n-1, the closing 00 and the header included:
//   cost[n] = 3,
//   cost[x] = min(1 + L + cost[x + L] for 1 <= L <= 127,
//                 2 + cost[x + L]     for 2 <= L <= M(x)),
// where M(x) is the longest copy at x. Dropping the first byte of a block for x leaves one for
// x + 1 that is no longer (a literal loses a byte or goes, a copy of L from d becomes one of
// L - 1 from d, or a one-byte literal when L = 2), so cost never grows with x. Hence
// - the best copy at x is the longest: 2 + cost[x + M(x)];
// - a literal of L <= M(x) never beats it, so where M(x) is 127 the copy of 127 is the best op
//   outright, and in a long repeat cost[x] = 2 + cost[x + 127] for every such x. Those spans
//   are settled in closed form, which keeps runs and short periods from costing a search and a
//   step per byte.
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
using shortest_detail::settle_span_start;

constexpr std::size_t header_size = 2;
constexpr byte copy_base = 0x80;
constexpr byte end_op = 0x00;
using gb_forms::max_copy;
using gb_forms::max_distance;
using gb_forms::max_literal;
using gb_forms::min_copy;
constexpr std::uint32_t copy_cost = 2;
// The header and the closing 00.
constexpr std::uint32_t frame_cost = 3;

enum : byte { literal_kind, copy_kind };

// The block that the chosen ops make, from 0 on. Positions inside a span take its copy.
encode_result write_block(byte_view in, byte_span dst, const shortest_tables& t,
                          std::size_t span_count) {
  byte_writer out(dst);
  out.put(0);
  out.put(0);
  std::size_t span = 0;
  for (std::size_t x = 0; x < in.size;) {
    while (span < span_count && t.spans[span].last < x)
      ++span;
    if (span < span_count && t.spans[span].first <= x) {
      out.put(static_cast<byte>(copy_base + max_copy));
      out.put(static_cast<byte>(t.spans[span].source));
      x += max_copy;
      continue;
    }
    const std::size_t length = t.step[x];
    if (t.kind[x] == copy_kind) {
      out.put(static_cast<byte>(copy_base + length));
      out.put(static_cast<byte>(t.source[x]));
    } else {
      out.put(static_cast<byte>(length));
      out.put_bytes(in.data + x, length);
    }
    x += length;
  }
  out.put(end_op);
  if (out.overflowed()) return encode_result{codec_status::packed_too_large, 0};
  const std::size_t count = out.size - header_size;
  out.patch(0, static_cast<byte>(count >> 8));
  out.patch(1, static_cast<byte>(count & 0xFF));
  return encode_result{codec_status::ok, out.size};
}

// Every length of every op at every position; copies from every distance.
encode_result shortest_plain(byte_view in, byte_span dst, shortest_tables& t) {
  if (in.size > max_block_size) return encode_result{codec_status::packed_too_large, 0};
  const std::size_t n = in.size;
  t.cost[n] = frame_cost;
  for (std::size_t x = n; x-- > 0;) {
    shortest_detail::choice best;
    shortest_detail::offer_literals(best, t.cost, x, n, max_literal, literal_kind);
    // The longest match over every distance (none can pass the cap), then every length.
    const std::size_t cap = std::min(max_copy, n - x);
    std::size_t longest = 0;
    for (std::size_t d = 1; d <= max_distance && d <= x && longest < cap; ++d) {
      std::size_t m = 0;
      while (m < cap && in.data[x + m] == in.data[x + m - d])
        ++m;
      if (m > longest) {
        longest = m;
        t.source[x] = static_cast<std::uint16_t>(d);
      }
    }
    for (std::size_t length = min_copy; length <= longest; ++length)
      best.offer(copy_cost + t.cost[x + length], copy_kind, static_cast<std::uint32_t>(length));
    shortest_detail::keep(t, x, best);
  }
  return write_block(in, dst, t, 0);
}

// The longest copy at every position, found through chains of earlier positions by their
// first two bytes, and the spans where it reaches 127.
class copy_search {
 public:
  copy_search(byte_view in, shortest_tables& t) : in_(in), n_(in.size), t_(t) {}

  // Fills reach and source (the distance) for every position outside a span, records the
  // spans, and returns how many there are.
  std::size_t run() {
    std::size_t spans = 0;
    std::size_t carried = 0;  // the copy at x - 1, one byte shorter at x from the same distance
    std::size_t carried_distance = 0;
    for (std::size_t x = 0; x < n_;) {
      const std::size_t cap = std::min(max_copy, n_ - x);
      std::size_t best = 0;
      std::size_t distance = 0;
      if (carried > min_copy) {
        distance = carried_distance;
        best = match_length(in_.data + x - distance, in_.data + x, carried - 1, cap);
      }
      if (best < cap && cap >= min_copy) walk(x, cap, best, distance);
      if (best == max_copy && spans < shortest_limits::max_spans) {
        // A repeat from `distance` back that lasts to `end`: every position up to end - 127
        // copies 127 bytes from there.
        std::size_t end = x + max_copy;
        end += match_length(in_.data + end - distance, in_.data + end, 0, n_ - end);
        t_.spans[spans++] =
            shortest_span{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(end - max_copy),
                          max_copy, copy_cost, static_cast<std::uint32_t>(distance)};
        x = end - max_copy + 1;
        carried = max_copy;
        carried_distance = distance;
        continue;
      }
      t_.reach[x] = static_cast<std::uint16_t>(best >= min_copy ? best : 0);
      t_.source[x] = static_cast<std::uint16_t>(distance);
      carried = best;
      carried_distance = distance;
      ++x;
    }
    return spans;
  }

 private:
  // The bucket of the two bytes at p.
  std::size_t key_at(std::size_t p) const {
    return hash_key(static_cast<std::uint64_t>(in_.data[p]) << 8 | in_.data[p + 1],
                    shortest_limits::chain_hash_bits);
  }

  static std::size_t link(std::size_t p) { return p & (shortest_limits::chain_ring - 1); }

  // Files the positions of the window before x, newest at each chain's head. Positions left
  // out by a span and older than the window are never filed.
  void file_before(std::size_t x) {
    if (filed_ + max_distance < x) filed_ = x - max_distance;
    for (; filed_ < x; ++filed_) {
      const std::size_t key = key_at(filed_);
      t_.chain_next[0][link(filed_)] = t_.chain_head[0][key];
      t_.chain_head[0][key] = static_cast<std::uint16_t>(filed_);
    }
  }

  // Every filed position of the window whose first two bytes share x's bucket, newest first.
  // The chains are never cleared: a link left by an earlier input is caught by the checks on it
  // (it must lie below the one before and within the window) and any position it names is
  // measured like the others, so it can only be a true match. A link is kept in a ring, which
  // holds the window's links unchanged: no later position in the ring's reach is filed yet.
  void walk(std::size_t x, std::size_t cap, std::size_t& best, std::size_t& distance) {
    file_before(x);
    const byte* here = in_.data + x;
    std::size_t below = x;
    for (std::uint32_t j = t_.chain_head[0][key_at(x)]; j < below && x - j <= max_distance;
         j = t_.chain_next[0][link(j)]) {
      below = j;
      const byte* there = in_.data + j;
      // Only a longer match counts, and it must agree one byte past the best so far.
      if (there[best] != here[best]) continue;
      const std::size_t length = match_length(there, here, 0, cap);
      if (length > best) {
        best = length;
        distance = x - j;
        if (best == cap) return;
      }
    }
  }

  byte_view in_;
  std::size_t n_;
  shortest_tables& t_;
  std::size_t filed_ = 0;
};

#if ROMCODEC_SSE2
// The longest copy at every position, from the end down, over all 255 distances at once: the
// copy at x from d is one byte longer than the one at x + 1 from d where in[x - d] = in[x],
// else none. Lane i of vector k holds the length from distance 16 (k + 1) - i, which stops
// growing at 255 and counts as 127 at most; no lane of distance 256 or of one that reaches
// before the input ever counts. Where a copy of 127
// bytes stands, the stretch below it that repeats from the same distance is a span, and the
// lengths are measured afresh below it from the 127 positions above its first.
class all_distances_search {
 public:
  all_distances_search(byte_view in, shortest_tables& t) : s_(in.data), n_(in.size), t_(t) {
    if (n_ > 0) std::memcpy(head_ + max_distance + 1, s_, std::min(n_, max_distance + 1));
  }

  // Fills reach and source (the distance) for every position outside a span, records the
  // spans in increasing order, and returns how many there are.
  std::size_t run() {
    clear();
    std::size_t spans = 0;
    for (std::size_t x = n_; x-- > 0;) {
      const std::uint32_t longest = step(x);
      const std::uint32_t distance = longest >= min_copy ? distance_of(longest) : 0;
      if (longest == max_copy && spans < shortest_limits::max_spans) {
        const std::size_t first = repeat_first(x, distance);
        if (x - first >= min_span) {
          t_.spans[spans++] =
              shortest_span{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(x),
                            max_copy, copy_cost, distance};
          measure_afresh(first);
          x = first;
          continue;
        }
      }
      t_.reach[x] = static_cast<std::uint16_t>(longest >= min_copy ? longest : 0);
      t_.source[x] = static_cast<std::uint16_t>(distance);
    }
    std::reverse(t_.spans, t_.spans + spans);
    return spans;
  }

 private:
  static constexpr std::size_t vectors = (max_distance + 1) / 16;
  // A span pays for measuring the lengths afresh below it when it is this long.
  static constexpr std::size_t min_span = 2 * max_copy;

  void clear() {
    for (__m128i& v : lengths_)
      v = _mm_setzero_si128();
  }

  // From the lengths at x + 1 to those at x; returns the longest.
  std::uint32_t step(std::size_t x) {
    const __m128i here = _mm_set1_epi8(static_cast<char>(s_[x]));
    const __m128i one = _mm_set1_epi8(1);
    // Before position 256 the bytes come from the copy with zeros before it, and the lanes
    // of distances past x are dropped.
    const bool early = x <= max_distance;
    const byte* at = early ? head_ + max_distance + 1 + x : s_ + x;
    __m128i most = _mm_setzero_si128();
    for (std::size_t k = 0; k < vectors; ++k) {
      __m128i same = _mm_cmpeq_epi8(load16(at - 16 * (k + 1)), here);
      if (early) same = _mm_and_si128(same, within(x, k));
      if (k + 1 == vectors) same = _mm_and_si128(same, no_distance_256());
      lengths_[k] = _mm_and_si128(_mm_adds_epu8(lengths_[k], one), same);
      most = _mm_max_epu8(most, lengths_[k]);
    }
    most = _mm_max_epu8(most, _mm_srli_si128(most, 8));
    most = _mm_max_epu8(most, _mm_srli_si128(most, 4));
    most = _mm_max_epu8(most, _mm_srli_si128(most, 2));
    most = _mm_max_epu8(most, _mm_srli_si128(most, 1));
    return std::min(static_cast<std::uint32_t>(_mm_cvtsi128_si32(most)) & 0xFF,
                    static_cast<std::uint32_t>(max_copy));
  }

  // A distance whose copy has `longest` bytes (at most 127).
  std::uint32_t distance_of(std::uint32_t longest) const {
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(longest));
    const __m128i cap = _mm_set1_epi8(static_cast<char>(max_copy));
    for (std::size_t k = 0;; ++k) {
      const __m128i length = _mm_min_epu8(lengths_[k], cap);
      const std::uint32_t lanes =
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(length, wanted)));
      if (lanes != 0) return static_cast<std::uint32_t>(16 * (k + 1) - lowest_set_bit(lanes));
    }
  }

  // The lanes of vector k whose distance is at most x.
  static __m128i within(std::size_t x, std::size_t k) {
    alignas(16) static constexpr byte ramp[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                  0,    0,    0,    0,    0,    0,    0,    0,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Lane i stands for 16 (k + 1) - i: it counts from lane 16 (k + 1) - x on.
    const std::size_t top = 16 * (k + 1);
    const std::size_t dropped = top <= x ? 0 : std::min<std::size_t>(top - x, 16);
    return load16(ramp + 16 - dropped);
  }

  static __m128i no_distance_256() {
    return _mm_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  }

  // The lowest position from which, up to x + 127, every byte equals the one `distance`
  // before it.
  std::size_t repeat_first(std::size_t x, std::size_t distance) const {
    std::size_t first = x;
    while (first > distance && s_[first - 1] == s_[first - 1 - distance])
      --first;
    return first;
  }

  // The lengths at `first`, from the 127 positions from there on alone: a longer copy counts
  // as 127 all the same.
  void measure_afresh(std::size_t first) {
    clear();
    for (std::size_t y = std::min(n_, first + max_copy); y-- > first;)
      step(y);
  }

  const byte* s_;
  std::size_t n_;
  shortest_tables& t_;
  // The first 256 bytes of the input behind 256 zeros, so that the loads before position 256
  // stay inside.
  byte head_[2 * (max_distance + 1)] = {};
  __m128i lengths_[vectors];
};
#endif

// The program from the end down, with the literal window and the longest copies; spans are
// stepped over in closed form.
encode_result shortest_fast(byte_view in, byte_span dst, shortest_tables& t) {
  if (in.size > max_block_size) return encode_result{codec_status::packed_too_large, 0};
  const std::uint32_t n = static_cast<std::uint32_t>(in.size);
#if ROMCODEC_SSE2
  all_distances_search search(in, t);
#else
  copy_search search(in, t);
#endif
  const std::size_t span_count = search.run();
  std::size_t span = span_count;
  backward_minimum literals(t.window[0], max_literal);
  t.cost[n] = frame_cost;
  for (std::uint32_t x = n; x-- > 0;) {
    if (span > 0 && t.spans[span - 1].last == x) {
      const shortest_span& s = t.spans[--span];
      // 2 per copy of 127 until one lands past the span.
      settle_span_start(s, t.cost, max_literal);
      // The literal window of the position before the span: s.first to s.first + 126, of
      // which the loop adds s.first itself.
      literals.clear();
      const std::uint32_t top = std::min(n, s.first + static_cast<std::uint32_t>(max_literal - 1));
      for (std::uint32_t j = top; j > s.first; --j)
        literals.add(j, j + t.cost[j]);
      x = s.first;
      continue;
    }
    literals.add(x + 1, x + 1 + t.cost[x + 1]);
    literals.drop_above(x + static_cast<std::uint32_t>(max_literal));
    const shortest_window_entry& literal = literals.least();
    std::uint32_t best = literal.value + 1 - x;
    t.kind[x] = literal_kind;
    t.step[x] = static_cast<std::uint16_t>(literal.position - x);
    const std::uint32_t reach = t.reach[x];
    // A copy on a tie: one op fewer, and never a longer block.
    if (reach >= min_copy && copy_cost + t.cost[x + reach] <= best) {
      best = copy_cost + t.cost[x + reach];
      t.kind[x] = copy_kind;
      t.step[x] = static_cast<std::uint16_t>(reach);
    }
    t.cost[x] = best;
  }
  return write_block(in, dst, t, span_count);
}

}  // namespace

encode_result encode_gb_shortest(byte_view in, byte_span dst, search_scratch& scratch) {
  return shortest_fast(in, dst, shortest_tables_of(scratch));
}

encode_result encode_gb_shortest_reference(byte_view in, byte_span dst, shortest_tables& tables) {
  return shortest_plain(in, dst, tables);
}

}  // namespace romcodec

// The shortest rampart and gyruss blocks: runs of 3 up to the format's cap (127, gyruss 126)
// and literals of 1 to 126 bytes, ended by FF, as the exact packer writes them.
//
// cost[x] is the fewest bytes that code input x..n-1: a literal of L bytes costs 1 + L, a run
// costs 2 whatever its length, and the FF closes the block. So
//   cost[x] = min(1 + L + cost[x + L] for 1 <= L <= 126,
//                 2 + cost[x + L]     for 3 <= L <= the run of equal bytes at x, capped),
// from cost[n] = 1 down to cost[0], and a walk from 0 writes the chosen ops.
//
// Inside a long run every position has the same ops (runs of 3 up to the cap, literals up to
// 126), so once cost[x] = cost[x + cap] + 2 holds for a cap's worth of positions in a row, the
// same holds by induction for every position of the run below them, and the op at x is the
// one at x + cap: the rest of the run is settled as a span.
#include <algorithm>
#include <cstring>

#include "byte_writer.h"
#include "codecs.h"
#include "packer_forms.h"
#include "shortest.h"
#include "shortest_program.h"

namespace romcodec {
namespace {

using shortest_detail::backward_minimum;

constexpr byte end_op = 0xFF;
constexpr byte literal_base = 0x80;
using run_forms::gyruss_max_run;
using run_forms::max_literal;
using run_forms::min_run;
using run_forms::rampart_max_run;
constexpr std::uint32_t run_cost = 2;
constexpr std::uint32_t end_cost = 1;

enum : byte { literal_kind, run_kind };

// Writes the block that the chosen ops at 0, at the end of the first op, and so on, make; a
// position inside a span takes the op of the position it stands for.
encode_result write_block(byte_view in, byte_span dst, const shortest_tables& t,
                          std::size_t span_count) {
  byte_writer out(dst);
  shortest_detail::span_cursor spans(t.spans, span_count);
  for (std::size_t x = 0; x < in.size;) {
    std::size_t op = x;
    if (const shortest_span* span = spans.holding(x)) {
      op = shortest_detail::span_image(*span, static_cast<std::uint32_t>(x));
    }
    const std::size_t length = t.step[op];
    if (t.kind[op] == literal_kind) {
      out.put(static_cast<byte>(literal_base + length));
      out.put_bytes(in.data + x, length);
    } else {
      out.put(static_cast<byte>(length));
      out.put(in.data[x]);
    }
    x += length;
  }
  out.put(end_op);
  if (out.overflowed()) return encode_result{codec_status::packed_too_large, 0};
  return encode_result{codec_status::ok, out.size};
}

// Every length of every op at every position, each checked by itself.
encode_result shortest_plain(byte_view in, byte_span dst, shortest_tables& t, std::size_t max_run) {
  if (in.size > max_block_size) return encode_result{codec_status::packed_too_large, 0};
  const std::size_t n = in.size;
  t.cost[n] = end_cost;
  for (std::size_t x = n; x-- > 0;) {
    shortest_detail::choice best;
    shortest_detail::offer_literals(best, t.cost, x, n, max_literal, literal_kind);
    for (std::size_t length = 2; length <= max_run && x + length <= n; ++length) {
      // Each length adds one byte, which must equal the first.
      if (in.data[x + length - 1] != in.data[x]) break;
      if (length < min_run) continue;
      best.offer(run_cost + t.cost[x + length], run_kind, static_cast<std::uint32_t>(length));
    }
    shortest_detail::keep(t, x, best);
  }
  return write_block(in, dst, t, 0);
}

// The same program with a sliding minimum per op kind: the literal window holds j + cost[j]
// over x + 1 .. x + 126, so that 1 + L + cost[x + L] is its least plus 1 - x; the run window
// holds cost[j] over x + 3 .. x + R, and is kept only while R, the run at x, is 3 or more.
// R grows by one at most per position down, so a window started afresh holds one position.
encode_result shortest_fast(byte_view in, byte_span dst, shortest_tables& t, std::size_t max_run) {
  if (in.size > max_block_size) return encode_result{codec_status::packed_too_large, 0};
  const std::uint32_t n = static_cast<std::uint32_t>(in.size);
  backward_minimum literals(t.window[0], max_literal);
  backward_minimum runs(t.window[1], static_cast<std::uint32_t>(max_run));
  t.cost[n] = end_cost;
  const std::uint32_t cap = static_cast<std::uint32_t>(max_run);
  std::uint32_t run = 0;
  std::uint32_t alike = 0;  // positions in a row from x up with cost[x] = cost[x + cap] + 2
  std::size_t span_count = 0;
  for (std::uint32_t x = n; x-- > 0;) {
    literals.add(x + 1, x + 1 + t.cost[x + 1]);
    literals.drop_above(x + static_cast<std::uint32_t>(max_literal));
    const shortest_window_entry& literal = literals.least();
    std::uint32_t best = literal.value + 1 - x;
    t.kind[x] = literal_kind;
    t.step[x] = static_cast<std::uint16_t>(literal.position - x);
    run = x + 1 < n && in.data[x] == in.data[x + 1] ? std::min(run + 1, cap) : 1;
    if (run >= min_run) {
      if (run == min_run) runs.clear();
      runs.add(x + static_cast<std::uint32_t>(min_run), t.cost[x + min_run]);
      runs.drop_above(x + run);
      const shortest_window_entry& longest = runs.least();
      // A run on a tie: one op fewer to walk, and never a longer block.
      if (run_cost + longest.value <= best) {
        best = run_cost + longest.value;
        t.kind[x] = run_kind;
        t.step[x] = static_cast<std::uint16_t>(longest.position - x);
      }
    }
    t.cost[x] = best;
    // Every op of a cap's worth of positions from x up is one that the rest of the run has.
    const bool same_ops = run == cap && x + max_literal <= n;
    alike = same_ops && t.cost[x] == t.cost[x + cap] + run_cost ? alike + 1 : 0;
    if (alike < cap || span_count == shortest_limits::max_spans) continue;
    alike = 0;
    std::uint32_t first = x;
    while (first > 0 && in.data[first - 1] == in.data[x])
      --first;
    if (first == x) continue;
    const shortest_span& span = t.spans[span_count++] =
        shortest_span{first, x - 1, cap, run_cost, 0};
    shortest_detail::settle_span_start(span, t.cost, cap);
    // The windows of the position before the run: its byte differs, so no run window, and the
    // literal window from first to first + 125, of which the loop adds first itself.
    literals.clear();
    const std::uint32_t top = std::min(n, first + static_cast<std::uint32_t>(max_literal - 1));
    for (std::uint32_t j = top; j > first; --j)
      literals.add(j, j + t.cost[j]);
    run = 0;
    x = first;
  }
  // The spans were found from the end down.
  std::reverse(t.spans, t.spans + span_count);
  return write_block(in, dst, t, span_count);
}

}  // namespace

encode_result encode_rampart_shortest(byte_view in, byte_span dst, search_scratch& scratch) {
  return shortest_fast(in, dst, shortest_tables_of(scratch), rampart_max_run);
}

encode_result encode_gyruss_shortest(byte_view in, byte_span dst, search_scratch& scratch) {
  return shortest_fast(in, dst, shortest_tables_of(scratch), gyruss_max_run);
}

encode_result encode_rampart_shortest_reference(byte_view in, byte_span dst,
                                                shortest_tables& tables) {
  return shortest_plain(in, dst, tables, rampart_max_run);
}

encode_result encode_gyruss_shortest_reference(byte_view in, byte_span dst,
                                               shortest_tables& tables) {
  return shortest_plain(in, dst, tables, gyruss_max_run);
}

}  // namespace romcodec

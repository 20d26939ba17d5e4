// What the shortest packers' programs share: the choice at a position and the literals that
// the plain programs offer, the sliding minimum of the backward programs, and the spans they
// settle in closed form.
//
// Algorithm: the program visits positions from the end of the input down to 0. At position x
// an op kind of one cost covers a range of lengths, so its best choice is the least value over
// a window of later positions [x + shortest, x + longest]. Both ends of such a window only
// move down as x does: the low end by one per position, the high end because the longest op
// at x + 1 is at most one byte shorter than the one at x. A queue of positions in increasing
// order whose values strictly decrease holds every position that can still be a window's
// least: a new position enters at the front after removing the entries there that are not
// below it (they leave the window sooner and are no smaller), and positions past the high end
// leave at the back, which holds the least. Each position enters and leaves once: O(1) per
// position. The queue never holds more than the window's positions, so a small ring holds it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "search_helpers.h"
#include "shortest.h"

namespace romcodec::shortest_detail {

class backward_minimum {
 public:
  backward_minimum() = default;
  // A window of at most `widest` positions (at most shortest_limits::window_entries - 2),
  // kept in a ring of storage so that it stays in the cache.
  backward_minimum(shortest_window_entry* storage, std::uint32_t widest)
      : entries_(storage), mask_(ring_for(widest) - 1) {}

  void clear() { count_ = 0; }
  bool empty() const { return count_ == 0; }

  // Adds `position`, below every position added since the last clear. Among equal values the
  // lower position stays, so a window's least is its lowest position of that value.
  void add(std::uint32_t position, std::uint32_t value) {
    while (count_ > 0 && at(front_).value >= value) {
      ++front_;
      --count_;
    }
    --front_;
    ++count_;
    at(front_) = shortest_window_entry{position, value};
  }

  // Drops the positions above `last`, the window's new high end.
  void drop_above(std::uint32_t last) {
    while (count_ > 0 && at(front_ + count_ - 1).position > last)
      --count_;
  }

  // The least value in the window and its position; the window must not be empty.
  const shortest_window_entry& least() const { return at(front_ + count_ - 1); }

 private:
  // The entries hold distinct positions of the window and the one just added: a power of two
  // with room for them.
  static std::uint32_t ring_for(std::uint32_t widest) {
    std::uint32_t size = 1;
    while (size < widest + 2)
      size *= 2;
    return size;
  }

  shortest_window_entry& at(std::uint32_t k) { return entries_[k & mask_]; }
  const shortest_window_entry& at(std::uint32_t k) const { return entries_[k & mask_]; }

  shortest_window_entry* entries_ = nullptr;
  std::uint32_t mask_ = 0;
  std::uint32_t front_ = 0;  // counts down, wrapping, so only its low bits index the ring
  std::uint32_t count_ = 0;
};

// The choice at a position while its options are weighed: a later one replaces it only when
// strictly cheaper, so the order of the offers breaks ties.
struct choice {
  std::uint32_t cost = UINT32_MAX;
  byte kind = 0;
  std::uint32_t step = 0;

  void offer(std::uint32_t c, byte k, std::uint32_t length) {
    if (c < cost) {
      cost = c;
      kind = k;
      step = length;
    }
  }
};

// Records the choice at x: its cost, op kind and the input bytes the op covers.
inline void keep(shortest_tables& t, std::size_t x, const choice& c) {
  t.cost[x] = c.cost;
  t.kind[x] = c.kind;
  t.step[x] = static_cast<std::uint16_t>(c.step);
}

// Every literal at x of 1 to `longest` bytes (as far as the input's end n), each costing one
// byte more than it holds; for the plain programs.
inline void offer_literals(choice& best, const std::uint32_t* cost, std::size_t x, std::size_t n,
                           std::size_t longest, byte kind) {
  for (std::size_t length = 1; length <= longest && x + length <= n; ++length)
    best.offer(static_cast<std::uint32_t>(1 + length) + cost[x + length], kind,
               static_cast<std::uint32_t>(length));
}

// The position past a span that x stands for: x + k periods, the least k that passes `last`.
inline std::uint32_t span_image(const shortest_span& span, std::uint32_t x) {
  return x + ((span.last - x) / span.period + 1) * span.period;
}

// cost[x] = cost[image] + step_cost for each period between them.
inline std::uint32_t span_cost(const shortest_span& span, const std::uint32_t* cost,
                               std::uint32_t x) {
  const std::uint32_t periods = (span.last - x) / span.period + 1;
  return cost[x + periods * span.period] + periods * span.step_cost;
}

// The most efficient of the ops offered, in input bytes per byte of block, from a literal of
// `literal` bytes on: the period and cost of a span of positions that offer them alike.
struct most_efficient_op {
  std::uint32_t period;
  std::uint32_t step_cost;

  explicit most_efficient_op(std::uint32_t literal) : period(literal), step_cost(1 + literal) {}

  void consider(std::uint32_t length, std::uint32_t cost) {
    // More bytes per byte of block; on a tie the longer op.
    if (length > 0 && (length * step_cost > period * cost ||
                       (length * step_cost == period * cost && length > period))) {
      period = length;
      step_cost = cost;
    }
  }
};

// Walks the spans in increasing order as a block is written from 0 on: the span that holds
// x, or null.
class span_cursor {
 public:
  span_cursor(const shortest_span* spans, std::size_t count) : spans_(spans), count_(count) {}

  const shortest_span* holding(std::size_t x) {
    while (next_ < count_ && spans_[next_].last < x)
      ++next_;
    return next_ < count_ && spans_[next_].first <= x ? &spans_[next_] : nullptr;
  }

 private:
  const shortest_span* spans_;
  std::size_t count_;
  std::size_t next_ = 0;
};

// Fills cost for the positions of a span that a position before it can reach with an op of
// at most `reach` bytes. Going up by one position moves the image up by one too, until it
// passes a period beyond the span and comes back by one period. The positions between two
// such returns share one count of periods: each stretch is one plain loop with no test in it.
inline void settle_span_start(const shortest_span& span, std::uint32_t* cost, std::uint32_t reach) {
  const std::uint32_t last = span.last - span.first < reach ? span.last : span.first + reach - 1;
  const std::uint32_t top = span.last + span.period;  // the highest image
  std::uint32_t periods = (span.last - span.first) / span.period + 1;
  std::uint32_t image = span.first + periods * span.period;
  for (std::uint32_t x = span.first; x <= last; --periods) {
    const std::uint32_t stretch_last = std::min(last, x + (top - image));
    const std::uint32_t added = periods * span.step_cost;
    for (; x <= stretch_last; ++x, ++image)
      cost[x] = cost[image] + added;
    image -= span.period;
  }
}

}  // namespace romcodec::shortest_detail

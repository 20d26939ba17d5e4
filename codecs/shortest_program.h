// What the shortest packers' programs share: the sliding minimum of the backward programs and
// the length of a match.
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
// position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shortest.h"

namespace romcodec::shortest_detail {

class backward_minimum {
 public:
  explicit backward_minimum(shortest_window_entry* storage)
      : entries_(storage), front_(capacity), back_(capacity) {}

  void clear() { front_ = back_ = capacity; }
  bool empty() const { return front_ == back_; }

  // Adds `position`, below every position added since the last clear. Among equal values the
  // lower position stays, so a window's least is its lowest position of that value.
  void add(std::uint32_t position, std::uint32_t value) {
    while (front_ < back_ && entries_[front_].value >= value)
      ++front_;
    entries_[--front_] = shortest_window_entry{position, value};
  }

  // Drops the positions above `last`, the window's new high end.
  void drop_above(std::uint32_t last) {
    while (front_ < back_ && entries_[back_ - 1].position > last)
      --back_;
  }

  // The least value in the window and its position; the window must not be empty.
  const shortest_window_entry& least() const { return entries_[back_ - 1]; }

 private:
  // Each add lowers front_ by one at most, and an input has at most this many positions.
  static constexpr std::size_t capacity = shortest_limits::positions;

  shortest_window_entry* entries_;
  std::size_t front_;
  std::size_t back_;
};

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

// Fills cost for the positions of a span that a position before it can reach with an op of
// at most `reach` bytes.
inline void settle_span_start(const shortest_span& span, std::uint32_t* cost, std::uint32_t reach) {
  const std::uint32_t last = span.last - span.first < reach ? span.last : span.first + reach - 1;
  for (std::uint32_t x = span.first; x <= last; ++x)
    cost[x] = span_cost(span, cost, x);
}

// The number of equal bytes at a and b, from `known` (already compared) up to `cap`.
inline std::size_t match_length(const byte* a, const byte* b, std::size_t known, std::size_t cap) {
  std::size_t k = known;
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; k + 8 <= cap; k += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    // The lowest differing bit lies in the first differing byte.
    if (x != y) return k + static_cast<std::size_t>(__builtin_ctzll(x ^ y)) / 8;
  }
#endif
  while (k < cap && a[k] == b[k])
    ++k;
  return k;
}

}  // namespace romcodec::shortest_detail

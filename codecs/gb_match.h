// Algorithm: the fast gb match search, the longest earlier match within 255 bytes back,
// capped at 127 and at the end of the input, the farthest back among equals.
// - Each position is filed under its first two bytes, hashed into 4096 queues: every position
//   that matches two bytes or more is in the queue of x's key, with a few that only share the
//   hash and measure shorter.
// - A queue holds its positions in increasing order (`first`, `next`, `last`), exactly those in
//   the window; positions leave from the front as the window moves. The window never holds
//   more than 255 positions, so the links live in a ring of 256 slots.
// - A search walks its queue oldest first, the plain search's order. Each candidate's length
//   (to eight bytes from one comparison, further only when all eight agree) and its position
//   make one score, the longest and then the farthest back scoring highest, and the best is a
//   running maximum: on inputs of few symbols which candidate wins is as good as random, and a
//   branch on it would miss half the time. The walk ends when a match reaches the cap.
// - Runs and periods: the farthest candidate is measured first and wins outright when it
//   reaches the cap. During long copies, when filing the positions they skipped would cost
//   more than looking at every candidate, the window is scanned directly instead.
// Each position is filed and dropped at most once and a search looks at no more than 255
// candidates: linear in n. The tables start empty and a finder empties what it used when it
// ends, so no input pays for clearing them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "packer_forms.h"
#include "search_helpers.h"

namespace romcodec {

inline constexpr std::size_t gb_max_distance = gb_forms::max_distance;
inline constexpr std::size_t gb_max_copy = gb_forms::max_copy;
inline constexpr std::size_t gb_min_copy = gb_forms::min_copy;

struct gb_match {
  std::size_t length;    // 0 when no earlier position matches gb_min_copy bytes or more
  std::size_t position;  // where the match starts; meaningful when length > 0
};

// Zero-filled is empty: give the tables static storage or value-initialise them
// (`new gb_match_tables()`). Links hold a position + 1, so that 0 ends a queue. About 16 KiB,
// so that a command that packs one block touches few pages.
struct gb_match_tables {
  static constexpr unsigned key_bits = 12;
  static constexpr std::size_t key_count = std::size_t{1} << key_bits;
  // The queues never hold more than the window's positions, so a position's link lives in the
  // slot of its position modulo this.
  static constexpr std::size_t link_slots = 256;
  static constexpr std::uint16_t none = 0;
  std::uint16_t first[key_count];  // link to a key's oldest filed position
  // A key's newest filed position; meaningful only while first is not none.
  std::uint16_t last[key_count];
  std::uint16_t next[link_slots];  // link to the position filed after this one
  std::uint16_t key[link_slots];   // the key a position was filed under, until it is dropped
};
static_assert(gb_match_tables::link_slots > gb_max_distance, "a window's links must not meet");
// Links are 16 bits: a filed position has a byte after it, so position + 1 stays below 65,536.
static_assert(max_block_size - 1 <= 0xFFFF);

struct search_scratch;
gb_match_tables& gb_tables_of(search_scratch& scratch);

class gb_match_finder {
 public:
  // `in` is at most max_block_size bytes and stays unchanged while the finder lives.
  gb_match_finder(byte_view in, gb_match_tables& tables) : in_(in), t_(tables) {}
  gb_match_finder(const gb_match_finder&) = delete;
  gb_match_finder& operator=(const gb_match_finder&) = delete;
  ~gb_match_finder() { drop_before(filed_); }

  // How many positions from x on, one after another, have no earlier match of gb_min_copy
  // bytes or more, as their empty queues show; it stops at the first whose queue holds a
  // position, and before the last byte. Each costs a filing and a look at a queue, not a
  // search. Successive calls, with those of find, must not decrease x.
  std::size_t unmatched_from(std::size_t x) {
    const std::size_t start = x;
    for (; x + 1 < in_.size; ++x) {
      drop_before(x > gb_max_distance ? x - gb_max_distance : 0);
      file_before(x);
      if (t_.first[key_at(x)] != gb_match_tables::none) break;
    }
    if (x > start) in_long_copies_ = false;
    return x - start;
  }

  // Whether the last search met an empty queue: in a stretch of literals the next ones likely
  // meet empty queues too.
  bool met_empty_queue() const { return met_empty_; }

  // The match at x. Successive calls must not decrease x.
  gb_match find(std::size_t x) {
    if (x == 0 || x >= in_.size) return gb_match{0, 0};
    const std::size_t remaining = in_.size - x;
    const std::size_t cap = remaining < gb_max_copy ? remaining : gb_max_copy;
    if (cap < gb_min_copy) return gb_match{0, 0};
    const std::size_t from = x > gb_max_distance ? x - gb_max_distance : 0;
    const std::size_t unfiled = x - (filed_ > from ? filed_ : from);
    gb_match best{0, from};
    if (in_long_copies_ && unfiled > max_unfiled) {
      // The farthest candidate first: in runs and periods it reaches the cap at once.
      best.length = match_length(in_.data + from, in_.data + x, 0, cap);
      if (best.length < cap) scan(from + 1, x, cap, best);
    } else {
      walk(from, x, cap, best);
    }
    in_long_copies_ = best.length > max_unfiled;
    return best.length >= gb_min_copy ? best : gb_match{0, 0};
  }

 private:
  // Past this many positions to file, looking at every candidate of the window is cheaper.
  static constexpr std::size_t max_unfiled = 64;

  // The queue of the first two bytes at p, hashed.
  std::size_t key_at(std::size_t p) const {
    return hash_key(in_.data[p] | std::uint64_t{in_.data[p + 1]} << 8, gb_match_tables::key_bits);
  }

  // The ring slot of the link that follows a position, by the link to it: position + 1.
  static std::size_t slot(std::size_t link) { return link % gb_match_tables::link_slots; }

  // A candidate's length above its rank by position, so that the greater score is the better
  // candidate: the longer, and among equals the one farther back, at the lower position.
  static std::uint64_t score(std::size_t length, std::size_t j) {
    return std::uint64_t{length} << 32 |
           (std::uint32_t{0xFFFFFFFF} - static_cast<std::uint32_t>(j));
  }
  static gb_match from_score(std::uint64_t s) {
    return gb_match{static_cast<std::size_t>(s >> 32),
                    std::uint32_t{0xFFFFFFFF} - static_cast<std::uint32_t>(s)};
  }

  // Measures the candidate at j against the first eight bytes at x, `want`, and keeps the better
  // of it and the best so far. Returns true when it reaches the cap, which no later one beats.
  // cap is at least 8.
  bool offer(std::size_t j, const byte* here, std::uint64_t want, std::size_t cap,
             std::uint64_t& best) const {
    const byte* there = in_.data + j;
    const std::uint64_t diff = load_le<std::uint64_t>(there) ^ want;
    if (diff != 0) {
      // One maximum, no branch: which way it goes is as good as random on many inputs.
      best = std::max(best, score(lowest_set_bit(diff) / 8, j));
      return false;
    }
    const std::size_t length = match_length(there, here, sizeof want, cap);
    best = std::max(best, score(length, j));
    return length == cap;
  }

  // The plain order, for the last bytes of the input, where eight bytes would run past it.
  void offer_near_end(std::size_t j, const byte* here, std::size_t known, std::size_t cap,
                      gb_match& best) const {
    const std::size_t length = match_length(in_.data + j, here, known, cap);
    // Strictly longer: among equals the earlier one, farther back, stays.
    if (length > best.length) best = gb_match{length, j};
  }

  // Candidates from..x-1 one by one, after the best so far, which lies before them.
  void scan(std::size_t from, std::size_t x, std::size_t cap, gb_match& best) const {
    const byte* here = in_.data + x;
    if (cap < sizeof(std::uint64_t)) {
      for (std::size_t j = from; j < x && best.length < cap; ++j)
        offer_near_end(j, here, 0, cap, best);
      return;
    }
    const std::uint64_t want = load_le<std::uint64_t>(here);
    std::uint64_t s = score(best.length, best.position);
    for (std::size_t j = from; j < x; ++j) {
      if (offer(j, here, want, cap, s)) break;
    }
    best = from_score(s);
  }

  // The queue of x's key, which holds every position of the window [from, x) that matches
  // gb_min_copy bytes, oldest first. An empty queue, the common case in literal stretches, says
  // at once that there is none.
  void walk(std::size_t from, std::size_t x, std::size_t cap, gb_match& best) {
    drop_before(from);
    file_before(x);
    const std::uint32_t first = t_.first[key_at(x)];
    met_empty_ = first == gb_match_tables::none;
    if (met_empty_) return;
    const byte* here = in_.data + x;
    if (cap < sizeof(std::uint64_t)) {
      for (std::uint32_t link = first; link != gb_match_tables::none && best.length < cap;
           link = t_.next[slot(link)])
        offer_near_end(link - 1, here, 0, cap, best);
      return;
    }
    const std::uint64_t want = load_le<std::uint64_t>(here);
    std::uint64_t s = score(best.length, best.position);
    for (std::uint32_t link = first; link != gb_match_tables::none; link = t_.next[slot(link)]) {
      if (offer(link - 1, here, want, cap, s)) break;
    }
    best = from_score(s);
  }

  // The queues hold exactly the positions [dropped_, filed_). Drops those before `from`;
  // when none of the window is filed yet, filing starts again at `from`.
  void drop_before(std::size_t from) {
    const std::size_t end = filed_ < from ? filed_ : from;
    // Queues are in increasing order, so each dropped position is the front of its queue.
    for (; dropped_ < end; ++dropped_)
      t_.first[t_.key[slot(dropped_ + 1)]] = t_.next[slot(dropped_ + 1)];
    if (filed_ < from) {
      filed_ = from;
      dropped_ = from;
    }
  }

  // Files the positions up to x - 1 that have a key.
  void file_before(std::size_t x) {
    const std::size_t end = x < in_.size - 1 ? x : in_.size - 1;
    for (; filed_ < end; ++filed_) {
      const std::size_t key = key_at(filed_);
      const auto link = static_cast<std::uint16_t>(filed_ + 1);
      t_.next[slot(link)] = gb_match_tables::none;
      t_.key[slot(link)] = static_cast<std::uint16_t>(key);
      if (t_.first[key] == gb_match_tables::none) {
        t_.first[key] = link;
      } else {
        t_.next[slot(t_.last[key] + std::size_t{1})] = link;
      }
      t_.last[key] = static_cast<std::uint16_t>(filed_);
    }
  }

  byte_view in_;
  gb_match_tables& t_;
  std::size_t filed_ = 0;
  std::size_t dropped_ = 0;
  bool in_long_copies_ = false;  // the last search found a match longer than max_unfiled
  bool met_empty_ = false;
};

}  // namespace romcodec

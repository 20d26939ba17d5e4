// The shortest packers' tables, and the plain programs that tests compare the packers of
// codecs.h with: for gb, generic, rampart, gyruss and last_bible, the shortest block that the
// format's own decoder reads back, written only with the ops, operand ranges, headers and
// terminators that the format's exact packer itself writes. Each packer is an exact dynamic
// program over input positions. The other formats' exact packers are already shortest within
// what they write.
//
// Contract of the plain programs, as for the packers: reads only the `in` bytes, writes only
// inside dst and the tables, allocates nothing, throws nothing. Input longer than
// max_block_size, and a block that would not fit dst or the format's length field, are
// reported through the status; dst then holds nothing meaningful.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs.h"

namespace romcodec {

namespace shortest_limits {
// Positions 0 to n of an input of at most one block.
inline constexpr std::size_t positions = max_block_size + 1;
// The sliding minima a parser keeps at once, one per op kind and step, and the entries that
// the widest of them (2049 repeats of a pattern) needs.
inline constexpr std::size_t window_count = 12;
inline constexpr std::size_t window_entries = 4096;
// The chains of positions for a match search, one per key length, the buckets that their
// hashed keys fall in (twice as many as a search window holds positions, so that the heads stay
// in the cache), and the positions whose links a walk may follow (it never goes back further).
inline constexpr std::size_t chain_lengths = 6;
inline constexpr unsigned chain_hash_bits = 12;
inline constexpr std::size_t chain_buckets = std::size_t{1} << chain_hash_bits;
inline constexpr std::size_t chain_ring = 4096;
// The spans a program settles at most; past them it goes on position by position.
inline constexpr std::size_t max_spans = 4096;
// The shortest stretch of one short period that a program settles in closed form.
inline constexpr std::size_t min_uniform = 4096;
}  // namespace shortest_limits

// One entry of a sliding minimum: a position and the value it stands for.
struct shortest_window_entry {
  std::uint32_t position;
  std::uint32_t value;
};

// A stretch of positions first..last that a parser settles in closed form instead of one by
// one. Each position x there is `period` bytes before a position whose cost is `step_cost`
// less, found by going on by whole periods until past `last`; its op is either that
// position's op or, where the format says so, one op for the whole span that copies from
// `source`.
struct shortest_span {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t period;
  std::uint32_t step_cost;
  std::uint32_t source;
};

// A long repeat: from every position first..last a copy from `distance` back (as the format
// addresses it) is as long as the format allows, and up to `end` every byte equals the one
// `period` before it (from first + period on).
struct shortest_repeat {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t end;
  std::uint32_t distance;
  std::uint32_t period;
};

// A stretch first..end - 1 of one period of 1 to 4 bytes, which no shorter period repeats.
struct shortest_uniform {
  std::uint32_t first;
  std::uint32_t end;
  std::uint32_t period;
};

// The tables of the shortest packers, part of the search scratch, about 3 MiB. They need no initial
// state; a call leaves nothing in them that the next one reads.
struct shortest_tables {
  // Per position x: the fewest bytes that code the input from x on, and the op that starts
  // there in a block of that size (its kind and the input bytes it covers).
  std::uint32_t cost[shortest_limits::positions];
  std::uint16_t step[shortest_limits::positions];
  byte kind[shortest_limits::positions];
  // Per position: the longest copy or back-reference that starts there, and where from.
  std::uint16_t reach[shortest_limits::positions];
  std::uint16_t source[shortest_limits::positions];
  // last_bible's two in one: the length in the low 5 bits, the distance modulo 2048 above.
  std::uint16_t link[shortest_limits::positions];
  // The sliding minima, and a stack that holds a position at most once.
  shortest_window_entry window[shortest_limits::window_count][shortest_limits::window_entries];
  shortest_window_entry stack[max_block_size];
  // The stretches settled in closed form, in increasing order.
  shortest_span spans[shortest_limits::max_spans];
  // Long repeats found before the program runs, in increasing order; each is 256 bytes or
  // longer, so no more fit a block.
  shortest_repeat repeats[max_block_size / 256];
  // The long stretches of a short period, in increasing order.
  shortest_uniform uniform[max_block_size / shortest_limits::min_uniform];
  // Chains of earlier positions by their first bytes, for the match searches: the newest
  // position of each pair of bytes; per key length the newest position of each bucket, and per
  // position (modulo chain_ring) the one before it in the same bucket.
  std::uint16_t pair_head[0x10000];
  std::uint16_t chain_head[shortest_limits::chain_lengths][shortest_limits::chain_buckets];
  std::uint16_t chain_next[shortest_limits::chain_lengths][shortest_limits::chain_ring];
  // Per position (modulo chain_ring), the first position of the run of equal bytes it lies in.
  std::uint16_t run_first[shortest_limits::chain_ring];
};

// The tables inside the search scratch.
shortest_tables& shortest_tables_of(search_scratch& scratch);

// The plain programs: every length of every op at every position, each checked by itself.
encode_result encode_generic_shortest_reference(byte_view in, byte_span dst,
                                                shortest_tables& tables);
encode_result encode_rampart_shortest_reference(byte_view in, byte_span dst,
                                                shortest_tables& tables);
encode_result encode_gyruss_shortest_reference(byte_view in, byte_span dst,
                                               shortest_tables& tables);
encode_result encode_gb_shortest_reference(byte_view in, byte_span dst, shortest_tables& tables);
encode_result encode_last_bible_shortest_reference(byte_view in, byte_span dst, byte_span history,
                                                   shortest_tables& tables);

// Inside a long last_bible stretch of one period (1 to 4 bytes), past its first 20 bytes, the
// fewest bytes of ops that produce `length` bytes of it, and the bytes of them that the
// cover the packer writes produces with repeats, which it writes first.
struct stretch_cover_size {
  std::uint32_t cost;
  std::uint32_t repeated;
};
stretch_cover_size last_bible_stretch_cover(std::uint32_t period, std::uint32_t length);

}  // namespace romcodec

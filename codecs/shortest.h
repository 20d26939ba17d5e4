// The shortest packers: for gb, generic, rampart, gyruss and last_bible, the shortest block
// that the format's own decoder reads back, written only with the ops, operand ranges, headers
// and terminators that the format's exact packer itself writes. Each is an exact dynamic
// program over input positions, with a plain one beside it that tests compare against. The
// other formats' exact packers are already shortest within what they write.
//
// Contract shared by every function declared here, as for the exact packers: reads only the
// `in` bytes, writes only inside dst and the tables, allocates nothing, throws nothing. Input
// longer than max_block_size, and a block that would not fit dst or the format's length
// field, are reported through the status; dst then holds nothing meaningful.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs.h"

namespace romcodec {

namespace shortest_limits {
// Positions 0 to n of an input of at most one block.
inline constexpr std::size_t positions = max_block_size + 1;
// The sliding minima a parser keeps at once, one per op kind and step.
inline constexpr std::size_t window_count = 12;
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

// The scratch of the shortest packers, about 7 MiB: the caller allocates it once, anywhere
// but on the stack, and passes it to every call. It needs no initial state; a call leaves
// nothing in it that the next one reads.
struct shortest_tables {
  // Per position x: the fewest bytes that code the input from x on, and the op that starts
  // there in a block of that size (its kind and the input bytes it covers).
  std::uint32_t cost[shortest_limits::positions];
  std::uint16_t step[shortest_limits::positions];
  byte kind[shortest_limits::positions];
  // Per position: the longest copy or back-reference that starts there, and where from.
  std::uint16_t reach[shortest_limits::positions];
  std::uint32_t source[shortest_limits::positions];
  // The sliding minima.
  shortest_window_entry window[shortest_limits::window_count][shortest_limits::positions];
  // The stretches settled in closed form, in increasing order.
  shortest_span spans[max_block_size];
  // Chains of earlier positions by their first bytes, for the match searches.
  std::uint32_t chain_head[0x10000];
  std::uint32_t chain_next[max_block_size + history_ring_size];
};

// rampart and gyruss: runs of 3 up to 127 (gyruss 126) bytes and literals of 1 to 126,
// ended by FF.
encode_result encode_rampart_shortest(byte_view in, byte_span dst, shortest_tables& tables);
encode_result encode_gyruss_shortest(byte_view in, byte_span dst, shortest_tables& tables);
encode_result encode_rampart_shortest_reference(byte_view in, byte_span dst,
                                                shortest_tables& tables);
encode_result encode_gyruss_shortest_reference(byte_view in, byte_span dst,
                                               shortest_tables& tables);

// gb: literals of 1 to 127 bytes, copies of 2 to 127 bytes from 1 to 255 back, the closing
// 00 and the header that counts the bytes after it.
encode_result encode_gb_shortest(byte_view in, byte_span dst, shortest_tables& tables);
encode_result encode_gb_shortest_reference(byte_view in, byte_span dst, shortest_tables& tables);

}  // namespace romcodec

// Algorithm: the fast last_bible ring search.
//
// The plain search visits all 2048 ring slots from slot (i - P) mod 2048 and keeps the
// longest match (up to 17 bytes), the first slot visited among equal lengths. This one gives
// the same answer from lists of earlier input positions:
// - A slot whose newest byte comes from input position x (i - 2048 <= x < i) holds, from x
//   on, the input itself for at least i - x bytes; so for x >= 0 and i - x >= 17 its match is
//   the common prefix of in[x..] and in[i..]. Such positions that can match 3 bytes or more
//   share their first three bytes with i, and sit in a first-in-first-out list per hashed
//   3-byte key, oldest first; 2-byte matches come from an exact list per 2-byte key.
// - The visiting order is the pending run's positions (i - P to i - 1) first, then the older
//   positions from i - 2048 upwards. The older part is walked oldest first and stops at the
//   first full-length match, which nothing later can beat; the pending part is walked
//   backwards from the newest entry.
// - The slots that do not hold a plain copy of the input are read from the ring itself:
//   distances 1 and 2, whose matches run into bytes 2048 positions older, and, early in the
//   input, slots not yet produced (zeros). All slots at least 17 bytes before the first byte
//   read the same zeros, so only the first of them in visiting order counts.
// Lists are filled lazily up to i - 1 before each search and emptied of positions older than
// i - 2048 as they are walked. Values stored are positions plus a base that grows with every
// input, so that nothing needs clearing between inputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"

namespace romcodec {

// The longest back-reference the format codes.
inline constexpr unsigned max_match_length = 17;

// A back-reference candidate: its length and the ring slot of its first source byte.
struct ring_match {
  unsigned length;
  std::size_t slot;
};

inline constexpr std::size_t last_bible_triple_buckets = std::size_t{1} << 14;
inline constexpr std::size_t last_bible_pair_keys = std::size_t{1} << 16;

// The lists of the fast search; allocate once and reuse for every input.
struct last_bible_match_tables {
  std::uint32_t base = 0;    // stored value = base + position; smaller values are stale
  std::size_t inserted = 0;  // positions below this are in the lists
  // Per 2-byte key, the newest position, and from each position the one before it.
  std::uint32_t pair_newest[last_bible_pair_keys] = {};
  std::uint32_t pair_before[max_block_size] = {};
  // Per hashed 3-byte key a list, oldest first: `triple_link` holds each position's next
  // one, and past max_block_size each list's first; `triple_newest` its last.
  std::uint32_t triple_link[max_block_size + last_bible_triple_buckets] = {};
  std::uint32_t triple_newest[last_bible_triple_buckets] = {};
};

// Readies the tables for a new input of in.size bytes (at most max_block_size).
void last_bible_match_start(last_bible_match_tables& tables, byte_view in);

// The match the plain ring search would find at position i with P pending bytes, over
// `ring` (history_ring_size bytes holding, for each slot, the newest input byte before i in
// that slot, or zero), when that match is at least min_length bytes long; otherwise a match
// of length 0. min_length is at least 2, and at least 3 when P > 0, as the encoder's rules
// demand. Calls for one input come with growing i. Never reads outside in or ring.
ring_match last_bible_find_match(last_bible_match_tables& tables, byte_view in, const byte* ring,
                                 std::size_t i, std::size_t P, unsigned min_length);

}  // namespace romcodec

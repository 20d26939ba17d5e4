// What the exact packers write: for each format with a choice of ops, the ops, operand ranges
// and counts that its packer uses out of all that its decoder reads. The exact packer, the
// shortest packer (which writes nothing else either) and the decoder's packer_forms flag take
// them from here, so that the three agree on one vocabulary per format.
#pragma once

#include <cstddef>

namespace romcodec {

namespace gb_forms {
// Literals of 1 to 127 bytes, copies of 2 to 127 bytes from 1 to 255 back; the block ends
// with one empty literal, the only one it holds.
inline constexpr std::size_t max_literal = 127;
inline constexpr std::size_t min_copy = 2;
inline constexpr std::size_t max_copy = 127;
inline constexpr std::size_t max_distance = 255;
}  // namespace gb_forms

namespace generic_forms {
// Literals of 1 to 127 bytes; byte runs, runs of a pattern of one or two 2-byte words and
// copies from below the position they fill, each with a count of 1 to 1023. Runs of wider
// patterns, counts of 0 and copies from the position itself or above only decode.
inline constexpr std::size_t max_literal = 127;
inline constexpr std::size_t max_count = 1023;
inline constexpr std::size_t widest_pattern_words = 2;
}  // namespace generic_forms

namespace run_forms {
// rampart and gyruss: literals of 1 to 126 bytes (not the 0x80 op) and runs of 3 bytes up to
// the dialect's longest; gyruss's 0x7F codes only decode.
inline constexpr std::size_t max_literal = 126;
inline constexpr std::size_t min_run = 3;
inline constexpr std::size_t rampart_max_run = 127;
inline constexpr std::size_t gyruss_max_run = 126;
}  // namespace run_forms

namespace last_bible_forms {
// Literal runs of 1 to 64 bytes, back-references of 2 to 17 bytes, and repeats of a 1- to
// 4-byte pattern 2 to 2049 times, in the short op up to 9 times and in the long one only
// above that.
inline constexpr std::size_t max_literal = 64;
inline constexpr std::size_t min_backref = 2;
inline constexpr std::size_t max_backref = 17;
inline constexpr std::size_t max_pattern = 4;
inline constexpr std::size_t min_copies = 2;
inline constexpr std::size_t max_short_copies = 9;
inline constexpr std::size_t max_copies = 2049;
}  // namespace last_bible_forms

}  // namespace romcodec

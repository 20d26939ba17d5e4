// Exhaustive searches over every op sequence that a format's exact packer could write for an
// input, for inputs of about 20 bytes: each tries every op kind with every operand at every
// step, works out what the decoder would produce from it, and keeps a sequence only while that
// matches the input. Ops of one kind and length that give the same bytes (copies from
// different places) lead on alike, so each such group is followed once. A branch ends as soon
// as it cannot beat the bound, so each search answers one question: is there a block shorter
// than `bound` bytes?
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "generated_inputs.h"

namespace romcodec::testing {

// rampart and gyruss: runs (count, fill byte) of 3 to max_run and literals of 1 to 126, FF.
class run_stream_search {
 public:
  run_stream_search(const bytes& in, std::size_t max_run) : in_(in), max_run_(max_run) {}

  bool shorter_exists(std::size_t bound) {
    bound_ = bound;
    return visit(0, 0);
  }

 private:
  static constexpr std::size_t end_size = 1;

  bool visit(std::size_t produced, std::size_t size) {
    if (size + end_size >= bound_) return false;
    if (produced == in_.size()) return true;
    for (std::size_t length = 1; length <= 126 && produced + length <= in_.size(); ++length) {
      if (visit(produced + length, size + 1 + length)) return true;
    }
    // A run gives the input only with the fill byte that the input has there.
    const std::uint8_t fill = in_[produced];
    for (std::size_t count = 3; count <= max_run_; ++count) {
      if (produces(produced, count, fill) && visit(produced + count, size + 2)) return true;
    }
    return false;
  }

  bool produces(std::size_t at, std::size_t count, std::uint8_t fill) const {
    if (count > in_.size() - at) return false;
    return std::all_of(in_.begin() + at, in_.begin() + at + count,
                       [fill](std::uint8_t b) { return b == fill; });
  }

  const bytes& in_;
  std::size_t max_run_;
  std::size_t bound_ = 0;
};

// gb: literals of 1 to 127 and copies of 2 to 127 bytes from 1 to 255 back, each byte taken
// from the output as it stands, then 00 and a 2-byte header.
class gb_search {
 public:
  explicit gb_search(const bytes& in) : in_(in) {}

  bool shorter_exists(std::size_t bound) {
    bound_ = bound;
    return visit(0, 0);
  }

 private:
  static constexpr std::size_t frame_size = 3;

  bool visit(std::size_t produced, std::size_t size) {
    // Every op codes 127 bytes at most in 2 bytes or more.
    const std::size_t at_least = 2 * ((in_.size() - produced + 126) / 127);
    if (size + frame_size + at_least >= bound_) return false;
    if (produced == in_.size()) return true;
    for (std::size_t length = 1; length <= 127 && produced + length <= in_.size(); ++length) {
      if (visit(produced + length, size + 1 + length)) return true;
    }
    for (std::size_t length = 2; length <= 127; ++length) {
      bool some = false;
      for (std::size_t distance = 1; distance <= 255 && distance <= produced && !some; ++distance)
        some = copies(produced, length, distance);
      if (some && visit(produced + length, size + 2)) return true;
    }
    return false;
  }

  // Whether the copy, carried out front to back on the output so far, gives the next bytes.
  bool copies(std::size_t at, std::size_t length, std::size_t distance) const {
    if (length > in_.size() - at) return false;
    for (std::size_t k = 0; k < length; ++k) {
      // Output byte at + k - distance: produced already, or by this copy's own earlier bytes,
      // which equal the input's when the check got this far.
      if (in_[at + k - distance] != in_[at + k]) return false;
    }
    return true;
  }

  const bytes& in_;
  std::size_t bound_ = 0;
};

}  // namespace romcodec::testing

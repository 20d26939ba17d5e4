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
#include <limits>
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

// generic: literals of 1 to 127; byte runs, 2- and 4-byte pattern runs and copies from a
// position below the one they fill, each with a count of 1 to 1023; then 00.
class generic_search {
 public:
  explicit generic_search(const bytes& in) : in_(in) {}

  bool shorter_exists(std::size_t bound) {
    bound_ = bound;
    return visit(0, 0);
  }

 private:
  static constexpr std::size_t end_size = 1;
  static constexpr std::size_t max_count = 1023;

  bool visit(std::size_t produced, std::size_t size) {
    const std::size_t at_least = produced < in_.size() ? 2 : 0;
    if (size + end_size + at_least >= bound_) return false;
    if (produced == in_.size()) return true;
    const std::size_t left = in_.size() - produced;
    for (std::size_t length = 1; length <= 127 && length <= left; ++length) {
      if (visit(produced + length, size + 1 + length)) return true;
    }
    // Runs of the byte, the pair and the quad that the input has here: no other fill or
    // pattern gives its next byte.
    for (std::size_t width : {1, 2, 4}) {
      const std::size_t op_size = width == 1 ? 3 : 2 + width;
      for (std::size_t count = 1; count <= max_count && count * width <= left; ++count) {
        if (!repeats(produced, width, count)) break;
        if (visit(produced + count * width, size + op_size)) return true;
      }
    }
    for (std::size_t length = 1; length <= max_count && length <= left; ++length) {
      bool some = false;
      for (std::size_t from = 0; from < produced && !some; ++from)
        some = copies(produced, length, from);
      if (some && visit(produced + length, size + 4)) return true;
    }
    return false;
  }

  // Whether `count` copies of the `width` bytes at `at` give the input from there on.
  bool repeats(std::size_t at, std::size_t width, std::size_t count) const {
    for (std::size_t k = width; k < count * width; ++k) {
      if (in_[at + k] != in_[at + k - width]) return false;
    }
    return true;
  }

  // Whether a copy from `from`, carried out front to back on the output, gives the input.
  bool copies(std::size_t at, std::size_t length, std::size_t from) const {
    for (std::size_t k = 0; k < length; ++k) {
      if (in_[from + k] != in_[at + k]) return false;
    }
    return true;
  }

  const bytes& in_;
  std::size_t bound_ = 0;
};

// last_bible: literal runs of 1 to 64, back-references of 2 to 17 bytes from 1 to 2048 back,
// read from a ring that the search keeps as the decoder does (each op's bytes stored as they
// are produced, a back-reference's only after all of them are read), and repeats of 1 to 4
// bytes, 2 to 9 times in the short form and 10 to 2049 in the long one; a 2-byte header.
class last_bible_search {
 public:
  explicit last_bible_search(const bytes& in) : in_(in), ring_(ring_size, 0) {}

  bool shorter_exists(std::size_t bound) {
    bound_ = bound;
    std::fill(ring_.begin(), ring_.end(), 0);
    return visit(0, 0);
  }

 private:
  static constexpr std::size_t ring_size = 2048;
  static constexpr std::size_t header_size = 2;

  bool visit(std::size_t produced, std::size_t size) {
    const std::size_t at_least = produced < in_.size() ? 2 : 0;
    if (size + header_size + at_least >= bound_) return false;
    if (produced == in_.size()) return true;
    const std::size_t left = in_.size() - produced;
    for (std::size_t length = 1; length <= 64 && length <= left; ++length) {
      if (follow(produced, length, size + 1 + length)) return true;
    }
    // The longest back-reference from each distance, as the ring stands now.
    std::size_t longest = 0;
    for (std::size_t distance = 1; distance <= ring_size; ++distance) {
      std::size_t t = 0;
      while (t < 17 && t < left &&
             ring_[(produced + ring_size - distance + t) % ring_size] == in_[produced + t])
        ++t;
      longest = std::max(longest, t);
    }
    for (std::size_t length = 2; length <= longest; ++length) {
      if (follow(produced, length, size + 2)) return true;
    }
    // Repeats of the pattern that the input has here.
    for (std::size_t width = 1; width <= 4; ++width) {
      for (std::size_t copies = 2; copies <= 2049 && copies * width <= left; ++copies) {
        if (!std::equal(in_.begin() + produced, in_.begin() + produced + width,
                        in_.begin() + produced + (copies - 1) * width)) {
          break;
        }
        const std::size_t op_size = (copies <= 9 ? 1 : 2) + width;
        if (follow(produced, copies * width, size + op_size)) return true;
      }
    }
    return false;
  }

  // Stores the next `count` input bytes in the ring, visits, and puts the slots back.
  bool follow(std::size_t produced, std::size_t count, std::size_t size) {
    std::uint8_t saved[4 * 2049];
    for (std::size_t k = 0; k < count; ++k) {
      saved[k] = ring_[(produced + k) % ring_size];
      ring_[(produced + k) % ring_size] = in_[produced + k];
    }
    const bool found = visit(produced + count, size);
    for (std::size_t k = count; k-- > 0;)
      ring_[(produced + k) % ring_size] = saved[k];
    return found;
  }

  const bytes& in_;
  bytes ring_;
  std::size_t bound_ = 0;
};

// The formats whose exact packer is already shortest: the fewest bytes over every choice
// their blocks leave open.

// sprite and super_ghouls: per group of 8 bytes a mask, a common byte (one of the group's own)
// and a literal for every byte that differs from it; a closing 00.
inline std::size_t fewest_group_bytes(const bytes& in) {
  std::size_t size = 1;
  for (std::size_t g = 0; g + 8 <= in.size(); g += 8) {
    std::size_t best = SIZE_MAX;
    for (std::size_t c = 0; c < 8; ++c) {
      const std::size_t same =
          static_cast<std::size_t>(std::count(in.begin() + g, in.begin() + g + 8, in[g + c]));
      best = std::min(best, 2 + 8 - same);
    }
    size += best;
  }
  return size;
}

// nametable: per row a count byte, then a fill pair (mask and value) for any set of the row's
// values, each covering that value's entries, and the entries no pair covers; a closing byte.
inline std::size_t fewest_nametable_bytes(const bytes& in) {
  std::size_t size = 1;
  for (std::size_t r = 0; r + 32 <= in.size(); r += 32) {
    std::vector<std::uint16_t> values;
    std::vector<std::size_t> counts;
    for (std::size_t e = 0; e < 16; ++e) {
      const std::uint16_t v = static_cast<std::uint16_t>(in[r + 2 * e] | in[r + 2 * e + 1] << 8);
      const auto found = std::find(values.begin(), values.end(), v);
      if (found == values.end()) {
        values.push_back(v);
        counts.push_back(1);
      } else {
        ++counts[static_cast<std::size_t>(found - values.begin())];
      }
    }
    std::size_t best = SIZE_MAX;
    for (std::size_t subset = 0; subset < (std::size_t{1} << values.size()); ++subset) {
      std::size_t row = 1 + 2 * 16;
      for (std::size_t k = 0; k < values.size(); ++k) {
        if ((subset >> k & 1) != 0) row = row + 4 - 2 * counts[k];
      }
      best = std::min(best, row);
    }
    size += best;
  }
  return size;
}

// doublemoon: a mask bit per byte and a data byte for every 1 bit; a zero byte may be a 0 bit
// or (as no packer writes it, though the decoder reads it) a 1 bit with a data byte 00.
inline std::size_t fewest_doublemoon_bytes(const bytes& in) {
  std::size_t size = in.size() / 8;
  for (std::size_t k = 0; k < in.size(); ++k)
    size += in[k] != 0 ? 1 : 0;  // a zero byte costs a data byte only as a 1 bit
  return size;
}

// oni2: a 2-byte header, then per 4-bit code of the 2-bit planes a literal (5 bits) or, where
// it equals the code before it, a repeat (1 bit); the first code is a literal, as the packer
// writes it. Every choice of literal or repeat is tried.
inline std::size_t fewest_oni2_bytes(const bytes& in) {
  std::vector<unsigned> codes;
  for (std::size_t p = 0; p + 2 <= in.size(); p += 2) {
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned a = in[p] >> (6 - 2 * k) & 3;
      const unsigned b = in[p + 1] >> (6 - 2 * k) & 3;
      codes.push_back((b >> 1) << 3 | (a >> 1) << 2 | (b & 1) << 1 | (a & 1));
    }
  }
  std::size_t best = SIZE_MAX;
  for (std::size_t choice = 0; choice < (std::size_t{1} << codes.size()); ++choice) {
    std::size_t bits = 0;
    bool possible = true;
    for (std::size_t c = 0; c < codes.size() && possible; ++c) {
      const bool repeat = (choice >> c & 1) != 0;
      possible = !repeat || (c > 0 && codes[c] == codes[c - 1]);
      bits += repeat ? 1 : 5;
    }
    if (possible) best = std::min(best, 2 + (bits + 7) / 8);
  }
  return best;
}

}  // namespace romcodec::testing

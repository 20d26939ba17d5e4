// Tables for the fast generic match search; the search itself lives beside the encoder.
#pragma once

#include <cstddef>

#include "bytes.h"

namespace romcodec {

// A copy source: `length` bytes from absolute position `start`; length 0 for none.
struct generic_match {
  std::size_t length;
  std::size_t start;
};

struct generic_match_tables {
  int unused;
};

}  // namespace romcodec

// Tables for the fast generic match search; the search itself lives beside the encoder.
#pragma once

#include "bytes.h"

namespace romcodec {

struct generic_match_tables {
  int unused;
};

}  // namespace romcodec

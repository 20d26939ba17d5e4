// Tables for the fast gb match search; the search itself lives beside the encoder.
#pragma once

#include "bytes.h"

namespace romcodec {

struct gb_match_tables {
  int unused;
};

}  // namespace romcodec

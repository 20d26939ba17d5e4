// Tables for the fast last_bible match search; the search itself lives beside the encoder.
#pragma once

#include "bytes.h"

namespace romcodec {

struct last_bible_match_tables {
  int unused;
};

}  // namespace romcodec

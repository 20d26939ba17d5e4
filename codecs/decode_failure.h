// How every decoder reports a block it cannot unpack.
#pragma once

#include <cstddef>

#include "codecs.h"

namespace romcodec {

// The result of a decoder that stops at malformed data, with the bytes produced and the
// position reached so far (special_codes: gyruss's 0x7F codes met before it).
inline decode_result decode_failure(codec_status status, std::size_t produced, std::size_t consumed,
                                    std::size_t special_codes = 0) {
  return decode_result{status, produced, consumed, 0, special_codes};
}

}  // namespace romcodec

// Appends packed bytes to a bounded span. A byte that does not fit is counted but never
// written, so an encoder can run to its end and then tell that its block is too large.
#pragma once

#include <cstring>

#include "bytes.h"

namespace romcodec {

struct byte_writer {
  byte_span out;
  std::size_t size = 0;  // bytes appended so far, including any that did not fit

  explicit byte_writer(byte_span dst) : out(dst) {}

  bool overflowed() const { return size > out.size; }

  void put(byte value) {
    if (size < out.size) out.data[size] = value;
    ++size;
  }

  void put_bytes(const byte* first, std::size_t count) {
    if (count <= out.size && size <= out.size - count) {
      std::memcpy(out.data + size, first, count);
    } else if (size < out.size) {
      std::memcpy(out.data + size, first, out.size - size);
    }
    size += count;
  }

  // Writes a byte at an earlier position (a header reserved at the start).
  void patch(std::size_t at, byte value) {
    if (at < out.size) out.data[at] = value;
  }
};

}  // namespace romcodec

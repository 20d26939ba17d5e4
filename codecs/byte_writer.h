// Appends packed bytes to a bounded span, and collects the literal runs that encoders write
// between their other ops. A byte that does not fit is counted but never written, so an
// encoder can run to its end and then tell that its block is too large.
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

  // put(op), then put_bytes(first, count) for a count of at most max_count, where `readable`
  // bytes may be read from first. With max_count bytes to read and room for them, a whole
  // max_count bytes are copied and the excess left past the end, where the next bytes
  // appended overwrite it: a copy of fixed size needs no call.
  template <std::size_t max_count>
  void put_op_and_bytes(byte op, const byte* first, std::size_t count, std::size_t readable) {
    if (size <= out.size && out.size - size > max_count && readable >= max_count) {
      out.data[size] = op;
      std::memcpy(out.data + size + 1, first, max_count);
      size += 1 + count;
    } else {
      put(op);
      put_bytes(first, count);
    }
  }

  // Writes a byte at an earlier position (a header reserved at the start).
  void patch(std::size_t at, byte value) {
    if (at < out.size) out.data[at] = value;
  }
};

// The literal run waiting to go out before an encoder's next op: one op byte, one_byte_op for
// a run of one byte and one more for each further byte, then the bytes themselves. The bytes
// are always the input bytes just before the position the encoder has reached, so only their
// count is kept; a run goes out as soon as it holds max_length bytes.
template <byte one_byte_op, std::size_t max_length>
class literal_run {
 public:
  std::size_t length() const { return length_; }

  // in[pos], the byte just after the run, joins it.
  void add(const byte_view& in, std::size_t pos, byte_writer& out) {
    if (++length_ == max_length) flush(in, pos + 1, out);
  }

  // in[pos] to in[pos + count - 1] join the run, as `count` calls of add would add them.
  void add_many(const byte_view& in, std::size_t pos, std::size_t count, byte_writer& out) {
    while (count > 0) {
      const std::size_t taken = count < max_length - length_ ? count : max_length - length_;
      length_ += taken;
      pos += taken;
      count -= taken;
      if (length_ == max_length) flush(in, pos, out);
    }
  }

  // Writes the run, whose last byte is in[end - 1], and empties it; nothing when it is empty.
  void flush(const byte_view& in, std::size_t end, byte_writer& out) {
    if (length_ == 0) return;
    const std::size_t start = end - length_;
    out.put_op_and_bytes<max_length>(static_cast<byte>(one_byte_op + length_ - 1), in.data + start,
                                     length_, in.size - start);
    length_ = 0;
  }

 private:
  std::size_t length_ = 0;
};

}  // namespace romcodec

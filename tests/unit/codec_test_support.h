// What the codec tests share: byte builders, and pack and unpack over the uniform format
// table with buffers set up as a test needs them (a read window of filler bytes around a
// block, an output that holds what an earlier command left, guard bytes behind dst).
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "codecs.h"
#include "formats.h"
#include "generated_inputs.h"

namespace romcodec::testing {

// count bytes of one value.
inline bytes rep(std::size_t count, byte value) {
  return bytes(count, value);
}

// count bytes first, first + 1, ... (wrapping at 256).
inline bytes seq(std::size_t first, std::size_t count) {
  bytes out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<byte>(first + i);
  return out;
}

// The bytes a read window holds behind a block, where a test does not say otherwise.
constexpr byte window_filler = 0xEE;
// What a decoder's output holds before a windowed decode: bytes it did not write show.
constexpr byte untouched_output = 0xAA;
// What an encoder's dst holds before the call in the tests that fill it.
constexpr byte untouched_packed = 0xCD;
// Bytes behind every dst; a codec that writes past its dst changes them.
constexpr std::size_t guard_size = 16;
constexpr byte guard_byte = 0xEE;
// The unpacked_length passed to the formats whose decoder takes none.
constexpr std::int32_t no_length = 0;

// The descriptor of the format named `name`; a name the table lacks fails the test.
inline const format_descriptor& format_named(const char* name) {
  const format_descriptor* format = find_format(name);
  if (format == nullptr) throw std::invalid_argument(std::string("no format named ") + name);
  return *format;
}

// One scratch for every test, as one run of the tool keeps one for all its commands: a search
// that left anything behind for the next input shows.
inline search_scratch& shared_scratch() {
  static search_scratch* const scratch = new_search_scratch();
  if (scratch == nullptr) throw std::bad_alloc();
  return *scratch;
}

// `size` bytes of `fill` with the guard bytes behind them.
inline bytes guarded(std::size_t size, byte fill) {
  bytes buffer(size + guard_size, guard_byte);
  std::fill(buffer.begin(), buffer.begin() + size, fill);
  return buffer;
}

// The guard bytes behind the first `size` bytes of `buffer`.
inline bytes behind(const bytes& buffer, std::size_t size) {
  return bytes(buffer.begin() + size, buffer.end());
}

struct packed {
  codec_status status;
  bytes block;     // the packed bytes when the status is ok, else none
  bytes past_dst;  // the guard bytes behind dst after the call
};

// `in` packed by the format's encoder into a dst of `dst_size` bytes that held `fill`.
inline packed pack_with(encode_function encode, const bytes& in, byte fill, std::size_t dst_size) {
  if (encode == nullptr) throw std::invalid_argument("the format has no encoder");
  bytes dst = guarded(dst_size, fill);
  bytes history(history_buffer_size);
  const encode_result r = encode(byte_view{in.data(), in.size()}, byte_span{dst.data(), dst_size},
                                 byte_span{history.data(), history.size()}, shared_scratch());
  const bytes past_dst = behind(dst, dst_size);
  dst.resize(r.status == codec_status::ok ? r.packed_size : 0);
  return packed{r.status, dst, past_dst};
}

// `in` packed by the format's fast encoder.
inline packed pack(const char* format, const bytes& in, byte fill = 0x00,
                   std::size_t dst_size = max_block_size) {
  return pack_with(format_named(format).encode, in, fill, dst_size);
}

// `in` packed by the format's plain search.
inline packed pack_reference(const char* format, const bytes& in) {
  return pack_with(format_named(format).encode_reference, in, 0x00, max_block_size);
}

// What a decoder's dst holds before the call, as earlier commands left it: `start` at its
// beginning and `fill` after it, `size` bytes in all.
struct prior_output {
  bytes start;
  byte fill = 0x00;
  std::size_t size = max_block_size;
};

struct unpacked : decode_result {
  bytes out;       // the bytes produced when the status is ok, else none
  bytes past_dst;  // the guard bytes behind dst after the call
};

// `src` as it stands decoded into the output `prior` describes.
inline unpacked unpack(const char* format, const bytes& src,
                       std::int32_t unpacked_length = no_length, const prior_output& prior = {}) {
  if (prior.start.size() > prior.size) throw std::invalid_argument("more old output than dst");
  bytes dst = guarded(prior.size, prior.fill);
  std::copy(prior.start.begin(), prior.start.end(), dst.begin());
  bytes history(history_buffer_size);
  const decode_result r = format_named(format).decode(
      byte_view{src.data(), src.size()}, byte_span{dst.data(), prior.size}, unpacked_length,
      byte_span{history.data(), history.size()});
  const bytes past_dst = behind(dst, prior.size);
  dst.resize(r.status == codec_status::ok ? r.produced : 0);
  return unpacked{r, dst, past_dst};
}

// The block at the start of a read window of `window` bytes whose other bytes are `filler`;
// a block longer than the window is cut to it.
inline bytes window_of(const bytes& block, std::size_t window, byte filler) {
  bytes src(window, filler);
  std::copy(block.begin(), block.begin() + std::min(block.size(), window), src.begin());
  return src;
}

// The block decoded as the driver hands it over, at the start of a read window, into an
// output of untouched_output bytes.
inline unpacked unpack_in_window(const char* format, const bytes& block,
                                 std::int32_t unpacked_length = no_length,
                                 std::size_t window = read_window_size,
                                 byte filler = window_filler) {
  return unpack(format, window_of(block, window, filler), unpacked_length,
                prior_output{bytes(), untouched_output, max_block_size});
}

}  // namespace romcodec::testing

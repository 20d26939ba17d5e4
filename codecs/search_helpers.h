// What the match finders share: the length of a match, little-endian loads, one hash, the
// lowest set bit, and whether SSE2 is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.h"

// SSE2 is part of every x86-64 processor; GCC and Clang say so by __SSE2__, MSVC by _M_X64.
// ROMCODEC_NO_SIMD builds the portable paths instead, so that the tests can check them too.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(ROMCODEC_NO_SIMD)
#define ROMCODEC_SSE2 1
#include <emmintrin.h>
#else
#define ROMCODEC_SSE2 0
#endif

namespace romcodec {

// A word of the bytes at `at` with the first one lowest, whatever the machine's byte order.
template <class word>
inline word load_le(const byte* at) {
  static_assert(sizeof(word) == 4 || sizeof(word) == 8, "a 32- or 64-bit word");
  word v;
  std::memcpy(&v, at, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if constexpr (sizeof(word) == 4) {
    v = __builtin_bswap32(v);
  } else {
    v = __builtin_bswap64(v);
  }
#endif
  return v;
}

// The index of the lowest set bit of v != 0.
inline unsigned lowest_set_bit(std::uint64_t v) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctzll(v));
#else
  unsigned k = 0;
  while ((v >> k & 1) == 0)
    ++k;
  return k;
#endif
}

// The length of the common prefix of the bytes at a and b, at least `known` (already compared)
// and at most `cap`. Eight bytes at a time: in words loaded first byte lowest, the lowest bit
// that differs lies in the first byte that differs.
inline std::size_t match_length(const byte* a, const byte* b, std::size_t known, std::size_t cap) {
  std::size_t m = known;
  for (; m + 8 <= cap; m += 8) {
    const std::uint64_t diff = load_le<std::uint64_t>(a + m) ^ load_le<std::uint64_t>(b + m);
    if (diff != 0) return m + lowest_set_bit(diff) / 8;
  }
  while (m < cap && a[m] == b[m])
    ++m;
  return m;
}

// The top `bits` bits of key times 2^64 / golden ratio, which spreads keys that differ in any
// byte over all the buckets.
inline std::size_t hash_key(std::uint64_t key, unsigned bits) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

#if ROMCODEC_SSE2
inline __m128i load16(const byte* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Bit k set where byte k of the 16 at a equals byte k of the 16 at b.
inline std::uint32_t equal_bytes16(__m128i a, __m128i b) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
}
#endif

}  // namespace romcodec

// Byte spans and the buffer sizes that every codec and the driver share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace romcodec {

using byte = std::uint8_t;

// Bytes a function may read: never reads at or past data + size.
struct byte_view {
  const byte* data;
  std::size_t size;
};

// Bytes a function may write: never writes at or past data + size.
struct byte_span {
  byte* data;
  std::size_t size;
};

// The largest unpacked or packed block; the size of the work buffer.
inline constexpr std::size_t max_block_size = 0x10000;
// The bytes a decode command reads from the ROM at packed_offset.
inline constexpr std::size_t read_window_size = 0x8000;
// The last_bible history ring lives in the first bytes of the history window buffer.
inline constexpr std::size_t history_ring_size = 2048;
// The history window buffer that the last_bible commands clear before use.
inline constexpr std::size_t history_buffer_size = 0x10000;

}  // namespace romcodec

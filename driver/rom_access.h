// The ROM as the commands see it: read at any offset, and changed only by placing a block,
// which happens whole or not at all. The same for the ROM file itself and for an image of it
// in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_file.h"

namespace romcodec {

// How a placement went.
struct placement {
  int error = 0;           // 0: the block is in the ROM
  int restore_error = 0;   // with an error: putting the old bytes and size back failed too
  bool read_only = false;  // the ROM cannot be written, and nothing was tried
  std::int64_t old_size = 0;
  std::int64_t new_size = 0;  // larger than old_size where the block extended the ROM
};

class rom_access {
 public:
  // `backup` keeps the bytes that a placement covers until it is complete; it holds
  // max_block_size bytes. `max_size` is the most the ROM may grow to.
  rom_access(byte_file& file, bool writable, std::int64_t max_size, byte* backup)
      : file_(file), writable_(writable), max_size_(max_size), backup_(backup) {}

  bool writable() const { return writable_; }
  std::int64_t max_size() const { return max_size_; }
  // True once any block has been placed.
  bool changed() const { return changed_; }

  int size(std::int64_t& length) { return file_.size(length); }
  int read(std::int64_t offset, byte* dst, std::size_t count, std::size_t& got) {
    return file_.read_at(offset, dst, count, got);
  }
  // Writes `count` (at most max_block_size) bytes at `offset`. On any failure the ROM keeps
  // its bytes and its size, unless restore_error says that even that failed.
  placement place(std::int64_t offset, const byte* data, std::size_t count);

 private:
  byte_file& file_;
  bool writable_;
  std::int64_t max_size_;
  byte* backup_;
  bool changed_ = false;
};

}  // namespace romcodec

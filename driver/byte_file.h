// A file reached by absolute offsets: the ROM on disk, or an image of it in memory. Every
// operation returns 0, or the errno value of its own failure, so that no error of one command
// lingers into the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bytes.h"

namespace romcodec {

class byte_file {
 public:
  virtual ~byte_file() = default;
  virtual int size(std::int64_t& length) = 0;
  // Reads up to `count` bytes at `offset`; `got` falls short of `count` only at the file's end.
  virtual int read_at(std::int64_t offset, byte* dst, std::size_t count, std::size_t& got) = 0;
  // Writes all `count` bytes at `offset`, or fails.
  virtual int write_at(std::int64_t offset, const byte* src, std::size_t count) = 0;
  // Cuts the file to `length` bytes, or extends it with zero bytes.
  virtual int set_size(std::int64_t length) = 0;
  // Makes room for `count` bytes at `offset`, so that writing them cannot run out of space,
  // and extends the file to at least offset + count bytes.
  virtual int reserve(std::int64_t offset, std::int64_t count) = 0;
};

// A file held in memory, at most `capacity` bytes long.
class memory_file : public byte_file {
 public:
  explicit memory_file(std::int64_t capacity) : capacity_(capacity) {}

  int size(std::int64_t& length) override;
  int read_at(std::int64_t offset, byte* dst, std::size_t count, std::size_t& got) override;
  int write_at(std::int64_t offset, const byte* src, std::size_t count) override;
  int set_size(std::int64_t length) override;
  int reserve(std::int64_t offset, std::int64_t count) override;

  // Takes the whole of `source`; EFBIG when it is longer than the capacity.
  int load(byte_file& source);
  const std::vector<byte>& bytes() const { return bytes_; }

 private:
  std::int64_t capacity_;
  std::vector<byte> bytes_;
};

}  // namespace romcodec

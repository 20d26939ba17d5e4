#include "byte_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace romcodec {

int memory_file::load(byte_file& source) {
  std::int64_t length = 0;
  int error = source.size(length);
  if (error == 0) error = set_size(length);
  if (error != 0) return error;
  std::size_t got = 0;
  error = source.read_at(0, bytes_.data(), bytes_.size(), got);
  // A file that shrank under us is read as far as it goes.
  if (error == 0) bytes_.resize(got);
  return error;
}

int memory_file::size(std::int64_t& length) {
  length = static_cast<std::int64_t>(bytes_.size());
  return 0;
}

int memory_file::read_at(std::int64_t offset, byte* dst, std::size_t count, std::size_t& got) {
  got = 0;
  if (offset < 0) return EINVAL;
  const std::int64_t length = static_cast<std::int64_t>(bytes_.size());
  if (offset >= length) return 0;
  const std::int64_t available = length - offset;
  got = static_cast<std::int64_t>(count) < available ? count : static_cast<std::size_t>(available);
  std::memcpy(dst, bytes_.data() + offset, got);
  return 0;
}

int memory_file::write_at(std::int64_t offset, const byte* src, std::size_t count) {
  if (offset < 0) return EINVAL;
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  if (end > static_cast<std::int64_t>(bytes_.size())) {
    const int error = set_size(end);
    if (error != 0) return error;
  }
  if (count > 0) std::memcpy(bytes_.data() + offset, src, count);
  return 0;
}

int memory_file::set_size(std::int64_t length) {
  if (length < 0) return EINVAL;
  if (length > capacity_) return EFBIG;
  // The one allocation that can fail here is reported like a full disk, not thrown on.
  try {
    const std::size_t wanted = static_cast<std::size_t>(length);
    if (wanted > bytes_.capacity()) {
      // Room for more growth, but never past the capacity: a vector left to itself would
      // double a large image.
      const std::size_t ample = bytes_.capacity() + bytes_.capacity() / 2;
      const std::size_t limit = static_cast<std::size_t>(capacity_);
      bytes_.reserve(std::min(limit, std::max(wanted, ample)));
    }
    bytes_.resize(wanted);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

int memory_file::reserve(std::int64_t offset, std::int64_t count) {
  const std::int64_t end = offset + count;
  if (offset < 0 || count < 0) return EINVAL;
  return end > static_cast<std::int64_t>(bytes_.size()) ? set_size(end) : 0;
}

}  // namespace romcodec

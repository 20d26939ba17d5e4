#include "rom_access.h"

#include <cerrno>

namespace romcodec {

placement rom_access::place(std::int64_t offset, const byte* data, std::size_t count) {
  placement result;
  if (!writable_) {
    result.read_only = true;
    return result;
  }
  result.error = file_.size(result.old_size);
  if (result.error != 0) return result;
  result.new_size = result.old_size;
  if (count == 0) return result;
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  // The bytes the block covers, to put back if it cannot be written whole.
  std::size_t saved = 0;
  if (offset < result.old_size) {
    const std::int64_t covered = end < result.old_size ? end - offset : result.old_size - offset;
    result.error = file_.read_at(offset, backup_, static_cast<std::size_t>(covered), saved);
    if (result.error == 0 && saved != static_cast<std::size_t>(covered)) result.error = EIO;
    if (result.error != 0) return result;
  }
  const bool extends = end > result.old_size;
  if (extends) {
    // Only the block's own bytes need room; a gap before it stays a hole where it can.
    const std::int64_t from = offset > result.old_size ? offset : result.old_size;
    result.error = file_.reserve(from, end - from);
  }
  if (result.error == 0) result.error = file_.write_at(offset, data, count);
  if (result.error == 0) {
    result.new_size = extends ? end : result.old_size;
    changed_ = true;
    return result;
  }
  if (saved > 0) result.restore_error = file_.write_at(offset, backup_, saved);
  if (result.restore_error == 0 && extends) result.restore_error = file_.set_size(result.old_size);
  return result;
}

}  // namespace romcodec

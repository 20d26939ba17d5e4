#include "file_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace romcodec {

file_outcome file_store::check_not_protected(const char* path) const {
  const file_identity id = identity_of_path(path);
  if (same_file(id, rom_)) return {file_step::is_rom, 0};
  if (same_file(id, script_)) return {file_step::is_script, 0};
  return {};
}

file_outcome file_store::read(const char* path, byte* dst, std::size_t capacity, std::size_t& n,
                              bool& longer) {
  n = 0;
  longer = false;
  if (dry_run_) {
    if (const kept_file* kept = find_kept(file_key(path))) {
      n = std::min(capacity, kept->bytes.size());
      std::memcpy(dst, kept->bytes.data(), n);
      longer = kept->bytes.size() > capacity;
      return {};
    }
  }
  system_file file;
  const int open_error = file.open(path, false);
  if (open_error != 0) return {file_step::open, open_error};
  const int read_error = file.read_at(0, dst, capacity, n);
  if (read_error != 0) return {file_step::read, read_error};
  if (n == capacity) {
    // One byte more tells a file that the buffer holds whole from one it would cut.
    byte extra;
    std::size_t got = 0;
    const int extra_error = file.read_at(static_cast<std::int64_t>(capacity), &extra, 1, got);
    if (extra_error != 0) return {file_step::read, extra_error};
    longer = got == 1;
  }
  return {};
}

file_outcome file_store::write(const char* path, const byte* data, std::size_t count,
                               bool durable) {
  // Checked before anything is written: replacing either would lose the run's own files.
  const file_outcome protection = check_not_protected(path);
  if (!protection.ok()) return protection;
  if (!dry_run_) {
    const replace_outcome outcome = replace_file(path, data, count, durable);
    if (outcome.error == 0) return {};
    return {outcome.created ? file_step::write : file_step::open, outcome.error};
  }
  // What a real run would find wrong before writing a byte is found here too.
  const int error = check_replaceable(path);
  if (error != 0) return {file_step::open, error};
  std::string key = file_key(path);
  for (kept_file& kept : kept_) {
    if (kept.key == key) {
      kept.bytes.assign(data, data + count);
      return {};
    }
  }
  kept_.push_back(kept_file{std::move(key), path, std::vector<byte>(data, data + count)});
  return {};
}

const file_store::kept_file* file_store::find_kept(const std::string& key) const {
  for (const kept_file& kept : kept_) {
    if (kept.key == key) return &kept;
  }
  return nullptr;
}

}  // namespace romcodec

// The little that differs between platforms: the standard descriptors, how a notice reaches
// the user, how a file is told apart from another whatever name leads to it, files reached by
// offsets, and how a file is replaced whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "byte_file.h"

namespace romcodec {

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, so that no file the
// tool opens later takes its place (a ROM on descriptor 1 would receive the report lines).
// False when that cannot be done. Nothing to do on Windows.
bool open_standard_streams();

// Shows a notice and returns once it is acknowledged (a modal box on Windows, a line on
// standard error elsewhere, and where no box can be shown).
void show_notice(const char* caption, const char* text);

// Identifies a file independently of its name: device and inode, or volume serial and file
// index on Windows. `known` is false when the file does not exist or cannot be examined.
struct file_identity {
  bool known = false;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};

file_identity identity_of_path(const char* path);
file_identity identity_of_stream(std::FILE* stream);
bool same_file(const file_identity& a, const file_identity& b);

// Error codes are errno values, 0 for success, and this one for a file that exists but is
// neither a regular file nor a folder (a FIFO, a device, a socket).
inline constexpr int not_regular_file = -1;
// The words for an error code: the system's own, or ours for not_regular_file.
const char* error_text(int error);

// A file of the file system, reached by offsets, open from `open` until `close` or the end of
// the object. No stream buffer stands between the calls and the file.
class system_file final : public byte_file {
 public:
  system_file() = default;
  ~system_file() override;
  system_file(const system_file&) = delete;
  system_file& operator=(const system_file&) = delete;

  // Opens an existing file, never creating or emptying it, and without waiting on a FIFO. Only
  // a regular file is kept open: a folder gives EISDIR, anything else not_regular_file.
  int open(const char* path, bool writable);
  int close();
  bool is_open() const { return fd_ >= 0; }
  file_identity identity() const;

  int size(std::int64_t& length) override;
  int read_at(std::int64_t offset, byte* dst, std::size_t count, std::size_t& got) override;
  int write_at(std::int64_t offset, const byte* src, std::size_t count) override;
  int set_size(std::int64_t length) override;
  int reserve(std::int64_t offset, std::int64_t count) override;

 private:
  int fd_ = -1;
};

// Checks that the file at `path` could be replaced: its folder exists and may be written, and
// the file, if there is one, is a regular file that may be written.
int check_replaceable(const char* path);

// How replacing a file went.
struct replace_outcome {
  int error = 0;
  bool created = false;  // the new file had been created: the failure came while writing it
};

// Writes `count` bytes to a new file in the folder of `path`, and renames it over `path` once
// every byte has reached the system; on any failure the new file is removed and `path` stays
// as it was. A symbolic link at `path` stays a link: the file it leads to is replaced. With
// `durable` the bytes are also on the disk before the rename.
replace_outcome replace_file(const char* path, const byte* data, std::size_t count, bool durable);

// Equal for two names of one place in the file system, whether or not a file is there yet
// (the same folder and file name once `.`, `..` and links are resolved).
std::string file_key(const char* path);

}  // namespace romcodec

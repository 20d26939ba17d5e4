// The little that differs between platforms: how a notice reaches the user, how a file is
// told apart from another whatever name leads to it, and 64-bit positions in a stream.
#pragma once

#include <cstdint>
#include <cstdio>

namespace romcodec {

// Shows a notice and returns once it is acknowledged (a modal box on Windows, a line on
// standard error elsewhere).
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

// Positions a stream at an absolute offset; false on failure.
bool seek_absolute(std::FILE* stream, std::int64_t offset);
// The stream's length in bytes (pending writes included), or -1.
std::int64_t stream_length(std::FILE* stream);

}  // namespace romcodec

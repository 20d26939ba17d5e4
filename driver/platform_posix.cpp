#include <sys/stat.h>

#include <cstdio>

#include "platform.h"

namespace romcodec {
namespace {

file_identity identity_of_stat(const struct stat& info) {
  file_identity id;
  id.known = true;
  id.volume = static_cast<std::uint64_t>(info.st_dev);
  id.index = static_cast<std::uint64_t>(info.st_ino);
  return id;
}

}  // namespace

void show_notice(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
}

file_identity identity_of_path(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return {};
  return identity_of_stat(info);
}

file_identity identity_of_stream(std::FILE* stream) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0) return {};
  return identity_of_stat(info);
}

bool same_file(const file_identity& a, const file_identity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

bool seek_absolute(std::FILE* stream, std::int64_t offset) {
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t stream_length(std::FILE* stream) {
  if (fseeko(stream, 0, SEEK_END) != 0) return -1;
  return static_cast<std::int64_t>(ftello(stream));
}

}  // namespace romcodec

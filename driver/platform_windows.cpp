#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform.h"

namespace romcodec {
namespace {

file_identity identity_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return {};
  file_identity id;
  id.known = true;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id;
}

}  // namespace

void show_notice(const char* caption, const char* text) {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

file_identity identity_of_path(const char* path) {
  // No access rights are asked for: the file is only examined, never read or changed.
  HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  file_identity id = identity_of_handle(handle);
  CloseHandle(handle);
  return id;
}

file_identity identity_of_stream(std::FILE* stream) {
  return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

bool same_file(const file_identity& a, const file_identity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

bool seek_absolute(std::FILE* stream, std::int64_t offset) {
  return _fseeki64(stream, offset, SEEK_SET) == 0;
}

std::int64_t stream_length(std::FILE* stream) {
  if (_fseeki64(stream, 0, SEEK_END) != 0) return -1;
  return _ftelli64(stream);
}

}  // namespace romcodec

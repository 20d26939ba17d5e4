/*
 * Implements the platform layer with the C runtime's descriptors, and with Windows calls where the
 * runtime offers nothing suitable. Runtime failures arrive in errno, while those of Windows calls
 * go through errno_of, so callers see one kind of error code. system_file seeks before each read
 * and write, which makes the descriptor's position state that its calls share. Replacing a file
 * means checking it, writing a temporary file in the same folder, closing that and moving it over
 * the old name.
 */
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform.h"

namespace romcodec {
namespace {

file_identity identity_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  // An invalid handle gives an unknown identity, so callers need not check the handle first.
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return {};
  file_identity id;
  id.known = true;
  id.volume = info.dwVolumeSerialNumber;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // Halves of 1 and 2 give 0x100000002.
  id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id;
}

HANDLE handle_of(int fd) {
  // The descriptor still owns the handle: it is closed through _close, never with CloseHandle.
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The errno value for the system errors that the calls here can meet.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      // Errors without a closer match end up as a general input/output error, so a failure never
      // turns into 0.
      return EIO;
  }
}

std::wstring wide(const std::string& text) {
  // The length of -1 makes the count include the terminating null: "a.bin" gives 6, and the resize
  // below cuts the result back to 5. CP_ACP is the code page for names in the narrow Windows
  // calls. A failed conversion gives an empty string.
  const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &result[0], length);
  result.resize(static_cast<std::size_t>(length - 1));
  return result;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  // A root keeps its separator: "C:\a.bin" gives "C:\", because "C:" alone would mean the current
  // folder of that drive. "out\a.bin" gives "out".
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

int write_all(int fd, const byte* data, std::size_t count) {
  // _write takes an unsigned count; the blocks written here are far below its limit.
  std::size_t done = 0;
  while (done < count) {
    const int written = _write(fd, data + done, static_cast<unsigned>(count - done));
    if (written < 0) return errno;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

int create_temporary(const std::string& target, std::string& name, int& fd) {
  for (unsigned attempt = 0;; ++attempt) {
    name = target + "." + std::to_string(_getpid()) + "." + std::to_string(attempt) + ".tmp";
    // _O_EXCL refuses a name that is taken, and the loop then tries the next number. _O_BINARY
    // keeps the runtime from turning each line feed byte into two bytes, which would corrupt the
    // data.
    fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
    if (fd >= 0) return 0;
    if (errno != EEXIST) return errno;
  }
}

}  // namespace

bool open_standard_streams() {
  // The header asks for nothing on Windows, so main can call this on either platform.
  return true;
}

void show_notice(const char* caption, const char* text) {
  // No box without a desktop (a service, a session without one): the line as elsewhere. The
  // call says so with 0, or with -1 where the box's dialog could not be made.
  if (MessageBoxA(nullptr, text, caption, MB_OK) > 0) return;
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
}

// Sharing is allowed in full, so the call does not get in the way of others who have the file
// open. The backup flag is what lets a folder be opened as well.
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
  return identity_of_handle(handle_of(_fileno(stream)));
}

bool same_file(const file_identity& a, const file_identity& b) {
  // Both must be known: two files that could not be examined have equal zero fields but are not
  // taken for the same file.
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

const char* error_text(int error) {
  return error == not_regular_file ? "not a regular file" : std::strerror(error);
}

system_file::~system_file() {
  close();
}

int system_file::open(const char* path, bool writable) {
  close();
  // Folders are picked out first because _open reports one as a denied access, which would hide
  // the real reason. For a missing file the attributes are invalid, and _open then supplies the
  // error.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return EISDIR;
  }
  const int fd = _open(path, (writable ? _O_RDWR : _O_RDONLY) | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return errno;
  // A console, a pipe or a device is no file to read blocks from.
  if (GetFileType(handle_of(fd)) != FILE_TYPE_DISK) {
    _close(fd);
    return not_regular_file;
  }
  fd_ = fd;
  return 0;
}

int system_file::close() {
  if (fd_ < 0) return 0;
  const int result = _close(fd_);
  // Forgotten whether or not closing worked, so the destructor does not close the number a second
  // time.
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

file_identity system_file::identity() const {
  return fd_ < 0 ? file_identity{} : identity_of_handle(handle_of(fd_));
}

int system_file::size(std::int64_t& length) {
  const __int64 result = _filelengthi64(fd_);
  if (result < 0) return errno;
  length = result;
  return 0;
}

int system_file::read_at(std::int64_t offset, byte* dst, std::size_t count, std::size_t& got) {
  got = 0;
  // Seeking beyond the end is allowed; the read then returns 0 bytes and `got` stays 0 without an
  // error. Since seek and read are separate calls, two threads must not use one object at the same
  // time.
  if (_lseeki64(fd_, offset, SEEK_SET) < 0) return errno;
  while (got < count) {
    const int n = _read(fd_, dst + got, static_cast<unsigned>(count - got));
    if (n < 0) return errno;
    // The end of the file ends the loop as a success, so a short read shows only in `got`.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int system_file::write_at(std::int64_t offset, const byte* src, std::size_t count) {
  if (_lseeki64(fd_, offset, SEEK_SET) < 0) return errno;
  return write_all(fd_, src, count);
}

int system_file::set_size(std::int64_t length) {
  LARGE_INTEGER position;
  position.QuadPart = length;
  const HANDLE handle = handle_of(fd_);
  // This moves the file position, which does no harm because read_at and write_at set their own.
  // SetEndOfFile then cuts or extends the file at that position.
  if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
    return errno_of(GetLastError());
  }
  return 0;
}

int system_file::reserve(std::int64_t offset, std::int64_t count) {
  // Setting the end allocates the clusters up to it, so the writes that follow find room.
  std::int64_t length = 0;
  const int error = size(length);
  if (error != 0) return error;
  // A range that lies inside the file changes nothing, so reserving never cuts the file. With a
  // length of 1000, offset 900 and count 200 set it to 1100.
  return offset + count > length ? set_size(offset + count) : 0;
}

int check_replaceable(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // Only a missing file is acceptable here. A missing folder gives ERROR_PATH_NOT_FOUND instead
    // and is returned as ENOENT.
    if (error != ERROR_FILE_NOT_FOUND) return errno_of(error);
  } else {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
  }
  const DWORD folder = GetFileAttributesA(folder_of(path).c_str());
  if (folder == INVALID_FILE_ATTRIBUTES) return errno_of(GetLastError());
  // Attributes can be read for a plain file too, so the parent must also prove to be a folder.
  return (folder & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

// After the temporary file exists, `error` keeps the first failure and the steps after it are
// skipped, except for closing the descriptor. `created` tells the caller that the failure came
// after that point.
replace_outcome replace_file(const char* path, const byte* data, std::size_t count, bool durable) {
  replace_outcome outcome;
  outcome.error = check_replaceable(path);
  if (outcome.error != 0) return outcome;
  std::string temporary;
  int fd = -1;
  outcome.error = create_temporary(path, temporary, fd);
  if (outcome.error != 0) return outcome;
  outcome.created = true;
  int error = write_all(fd, data, count);
  // _commit forces the bytes to the disk, and does so before the move gives them the final name.
  if (error == 0 && durable && _commit(fd) != 0) error = errno;
  // The file has to be closed before the move: the runtime opens files without sharing deletion,
  // and Windows then refuses to rename them.
  if (_close(fd) != 0 && error == 0) error = errno;
  if (error == 0 &&
      !MoveFileExW(wide(temporary).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = errno_of(GetLastError());
  }
  // Also reached when only the move failed, so no temporary file is left beside the target.
  if (error != 0) _unlink(temporary.c_str());
  outcome.error = error;
  return outcome;
}

std::string file_key(const char* path) {
  std::error_code failed;
  // If no absolute name can be formed, the name as given is used for the steps below.
  std::filesystem::path place = std::filesystem::absolute(path, failed);
  if (failed) place = path;
  // Resolves the part of the path that exists and tidies the rest as text, so a file not yet
  // written gets a key as well. On failure the whole name is tidied as text only.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(place, failed);
  std::string key = (failed ? place.lexically_normal() : resolved).string();
  // File names on Windows ignore case.
  for (char& c : key)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace romcodec

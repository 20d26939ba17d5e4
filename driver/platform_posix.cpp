/*
 * Implements the platform layer with POSIX calls, reporting failures as errno values or
 * not_regular_file. system_file keeps one descriptor and passes an offset with each read and
 * write, so no file position is shared between calls. Replacing a file goes through a fixed chain:
 * resolve a link, check the target, write a temporary file beside it, then rename. The rename
 * comes last, so a failure before it leaves the old file untouched.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform.h"

namespace romcodec {
namespace {

constexpr const char null_device[] = "/dev/null";
// A new file gets these permissions less the umask, as fopen would give it.
constexpr mode_t new_file_mode = 0666;

// An inode number is unique only within its device, so the two are needed together.
file_identity identity_of_stat(const struct stat& info) {
  file_identity id;
  id.known = true;
  id.volume = static_cast<std::uint64_t>(info.st_dev);
  id.index = static_cast<std::uint64_t>(info.st_ino);
  return id;
}

int kind_error(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return 0;
  return S_ISDIR(info.st_mode) ? EISDIR : not_regular_file;
}

// The name a write to `path` lands on: the file a symbolic link leads to, or `path` itself.
std::string write_target(const char* path) {
  struct stat info;
  // lstat looks at the link itself, where stat would follow it. With the resolved name, the
  // temporary file and the rename happen in the real file's folder, and the link is left alone.
  if (lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) return resolved;
  }
  return path;
}

// "out/a.bin" gives "out", "/a.bin" gives "/" and "a.bin" gives ".".
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A missing target is no error, but any other failure of stat is. `info` is filled only when
// `exists` comes back true. The folder is checked for writing and searching because creating and
// renaming a file change the folder.
int check_target(const std::string& target, struct stat& info, bool& exists) {
  exists = stat(target.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists) {
    const int kind = kind_error(info);
    if (kind != 0) return kind;
    if (access(target.c_str(), W_OK) != 0) return errno;
  }
  if (access(folder_of(target).c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

int write_all(int fd, const byte* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    // write may take fewer bytes than asked for, so the loop goes on from where it stopped. A call
    // interrupted by a signal is simply repeated.
    const ssize_t written = write(fd, data + done, count - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

// Creates a file beside `target` that no other file has the name of.
int create_temporary(const std::string& target, std::string& name, int& fd) {
  for (unsigned attempt = 0;; ++attempt) {
    name = target + "." + std::to_string(getpid()) + "." + std::to_string(attempt) + ".tmp";
    // O_EXCL makes the call fail with EEXIST if the name is taken, so no existing file is
    // overwritten. For out.bin and process 1234 the names tried are out.bin.1234.0.tmp, then
    // out.bin.1234.1.tmp. Any other error ends the search.
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_file_mode);
    if (fd >= 0) return 0;
    if (errno != EEXIST) return errno;
  }
}

}  // namespace

bool open_standard_streams() {
  // The loop must go upwards: open returns the lowest free descriptor, which is `fd` only when all
  // below it are in use.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since the ones below it are open.
    const int opened = ::open(null_device, fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) return false;
  }
  return true;
}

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
  // An unknown identity matches nothing, not even another unknown one, so two missing files do not
  // count as the same.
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
  // Non-blocking, so that opening a FIFO returns at once; it is refused just below.
  const int fd = ::open(path, (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  // Examines the open descriptor and not the path, so the file checked is the one that will be
  // used, even if the name is given to another file meanwhile.
  int error = fstat(fd, &info) == 0 ? kind_error(info) : errno;
  if (error == 0) {
    // O_NONBLOCK was wanted only for the opening; the other status flags are kept.
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) error = errno;
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }
  fd_ = fd;
  return 0;
}

int system_file::close() {
  if (fd_ < 0) return 0;
  const int result = ::close(fd_);
  // Cleared even when closing fails, so that the destructor or a second close() does not close a
  // number that another file may have by then.
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

file_identity system_file::identity() const {
  struct stat info;
  if (fd_ < 0 || fstat(fd_, &info) != 0) return {};
  return identity_of_stat(info);
}

int system_file::size(std::int64_t& length) {
  struct stat info;
  if (fstat(fd_, &info) != 0) return errno;
  length = static_cast<std::int64_t>(info.st_size);
  return 0;
}

// Reaching the end of the file is success with a smaller `got`: 100 bytes asked for at offset 950
// of a 1000-byte file give 50. Callers must therefore check `got` as well as the error.
int system_file::read_at(std::int64_t offset, byte* dst, std::size_t count, std::size_t& got) {
  got = 0;
  while (got < count) {
    const ssize_t n = pread(fd_, dst + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int system_file::write_at(std::int64_t offset, const byte* src, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd_, src + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int system_file::set_size(std::int64_t length) {
  while (ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int system_file::reserve(std::int64_t offset, std::int64_t count) {
#if defined(__APPLE__)
  // No posix_fallocate: the space is found when the bytes are written.
  std::int64_t length = 0;
  const int error = size(length);
  if (error != 0) return error;
  // Only ever grows the file: with a length of 1000, offset 900 and count 200 give 1100, while
  // count 50 changes nothing.
  return offset + count > length ? set_size(offset + count) : 0;
#else
  // Allocates the blocks, which ftruncate alone would leave to the writes that follow.
  int error;
  do {
    // posix_fallocate returns its error and does not set errno. It also lengthens the file when
    // the range ends beyond it.
    error = posix_fallocate(fd_, static_cast<off_t>(offset), static_cast<off_t>(count));
  } while (error == EINTR);
  return error;
#endif
}

int check_replaceable(const char* path) {
  struct stat info;
  bool exists = false;
  return check_target(write_target(path), info, exists);
}

// The checks are made again here, since the file system may have changed after an earlier
// check_replaceable. From the creation of the temporary file on, the first error is kept, the
// later steps are skipped, and the descriptor is closed in either case.
replace_outcome replace_file(const char* path, const byte* data, std::size_t count, bool durable) {
  replace_outcome outcome;
  const std::string target = write_target(path);
  struct stat info;
  bool exists = false;
  outcome.error = check_target(target, info, exists);
  if (outcome.error != 0) return outcome;
  std::string temporary;
  int fd = -1;
  outcome.error = create_temporary(target, temporary, fd);
  if (outcome.error != 0) return outcome;
  outcome.created = true;
  int error = 0;
  // A file that is replaced keeps its permissions.
  if (exists && fchmod(fd, info.st_mode & 0777) != 0) error = errno;
  if (error == 0) error = write_all(fd, data, count);
  // Must come before the rename; otherwise a crash could leave the new name on a file whose bytes
  // never reached the disk.
  if (error == 0 && durable && fsync(fd) != 0) error = errno;
  // Some file systems report a failed write only on closing, so this error counts too, unless an
  // earlier one is already held.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) unlink(temporary.c_str());
  outcome.error = error;
  return outcome;
}

std::string file_key(const char* path) {
  std::error_code failed;
  // Made absolute first, because weakly_canonical may leave a relative name relative when no part
  // of it exists. If links cannot be resolved, the key is the absolute name with `.` and `..`
  // removed by text alone.
  const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
  if (failed) return path;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, failed);
  return failed ? absolute.lexically_normal().string() : resolved.string();
}

}  // namespace romcodec

// The files of the commands besides the ROM: input files read whole, output and side files
// replaced whole. In a dry run the files that commands write are kept in memory instead, and
// later commands read them from there, so that the run goes as a real one would.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bytes.h"
#include "platform.h"

namespace romcodec {

// The step at which a file operation failed.
enum class file_step { done, open, read, write, is_rom, is_script };

struct file_outcome {
  file_step failed = file_step::done;
  int error = 0;  // the errno value of the failure, for open, read and write
  bool ok() const { return failed == file_step::done; }
};

class file_store {
 public:
  // `rom` and `script` are the files that no output may replace; the roles name them in
  // messages (a one-block command's input takes the place of one of them).
  file_store(bool dry_run, file_identity rom, file_identity script, const char* rom_role = "ROM",
             const char* script_role = "script")
      : dry_run_(dry_run),
        rom_(rom),
        script_(script),
        rom_role_(rom_role),
        script_role_(script_role) {}

  bool dry_run() const { return dry_run_; }

  // is_rom or is_script when `path` leads to the ROM or the script, which no output replaces.
  file_outcome check_not_protected(const char* path) const;
  // What the protected file of an is_rom or is_script outcome is called: "ROM", "script".
  const char* protected_role(file_step step) const {
    return step == file_step::is_rom ? rom_role_ : script_role_;
  }
  // Reads at most `capacity` bytes of the file at `path` into `dst`; `n` is the number read,
  // and `longer` says that the file holds more.
  file_outcome read(const char* path, byte* dst, std::size_t capacity, std::size_t& n,
                    bool& longer);
  // Replaces the file at `path` with `count` bytes, or leaves it as it was. `durable` waits
  // until the bytes are on the disk.
  file_outcome write(const char* path, const byte* data, std::size_t count, bool durable = false);

  // A dry run's files: what a real run would have written, in the order first written.
  struct kept_file {
    std::string key;
    std::string name;
    std::vector<byte> bytes;
  };
  const std::vector<kept_file>& kept() const { return kept_; }

 private:
  const kept_file* find_kept(const std::string& key) const;

  bool dry_run_;
  file_identity rom_;
  file_identity script_;
  const char* rom_role_;
  const char* script_role_;
  std::vector<kept_file> kept_;
};

}  // namespace romcodec

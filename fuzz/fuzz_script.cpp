// Runs arbitrary script text against a small ROM in a private temporary folder. File names
// in the script are mapped onto a few fixed names in that folder, so that nothing outside it
// can be touched; the ROM's and the script's own names are kept, since the tool must refuse
// to write over them. After each run the ROM must not have shrunk.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frames.h"
#include "interpreter.h"

using namespace romcodec;

namespace {

constexpr const char rom_name[] = "rom.bin";
constexpr const char script_name[] = "script.txt";
constexpr std::size_t rom_size = 4096;
constexpr const char* safe_names[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};

void require(bool condition) {
  if (!condition) std::abort();
}

void write_file(const char* name, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(name, "wb");
  require(file != nullptr);
  require(std::fwrite(data, 1, size, file) == size);
  std::fclose(file);
}

// A ROM with some structure, and input files of the lengths the formats care about.
void prepare_folder() {
  static byte rom[rom_size];
  for (std::size_t i = 0; i < rom_size; ++i)
    rom[i] = static_cast<byte>((i * 37) ^ (i >> 5));
  write_file(rom_name, rom, rom_size);
  static byte tiles[64];
  for (std::size_t i = 0; i < sizeof tiles; ++i)
    tiles[i] = static_cast<byte>(i % 3 == 0 ? 0 : i);
  write_file("f0", tiles, sizeof tiles);
  write_file("f1", "thirteen byte", 13);
  write_file("f2", "", 0);
  std::remove("f3");
}

class confined_handler : public command_handler {
 public:
  explicit confined_handler(command_handler& inner) : inner_(inner) {}

  void run(const command& cmd) override {
    command confined = cmd;
    const char* name = cmd.file_name;
    if (std::strcmp(name, rom_name) != 0 && std::strcmp(name, script_name) != 0) {
      std::size_t hash = 0;
      for (const char* p = name; *p != '\0'; ++p)
        hash = hash * 31 + static_cast<byte>(*p);
      confined.file_name = safe_names[hash % (sizeof safe_names / sizeof safe_names[0])];
    }
    inner_.run(confined);
  }

 private:
  command_handler& inner_;
};

long file_size(const char* name) {
  struct stat info;
  return stat(name, &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char folder[] = "/tmp/romcodec-fuzz-XXXXXX";
  require(mkdtemp(folder) != nullptr);
  require(chdir(folder) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static workspace* ws = new workspace();
  static std::FILE* sink = std::fopen("/dev/null", "w");
  prepare_folder();
  write_file(script_name, data, size);
  system_file rom_file;
  require(rom_file.open(rom_name, true) == 0);
  std::FILE* script = std::fopen(script_name, "r");
  require(script != nullptr);
  reporter rep{sink, sink};
  rom_access rom(rom_file, true, INT64_MAX, ws->rom_backup);
  file_store files(false, rom_file.identity(), identity_of_stream(script));
  run_state st{*ws, rep, rom, files};
  command_runner runner(st);
  confined_handler confined(runner);
  run_script(script, confined, rep);
  std::fclose(script);
  rom_file.close();
  require(file_size(rom_name) >= static_cast<long>(rom_size));
  return 0;
}

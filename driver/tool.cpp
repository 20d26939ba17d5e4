#include "tool.h"

#include <cerrno>
#include <cstring>

#include "frames.h"
#include "interpreter.h"
#include "keywords.h"
#include "one_block.h"

namespace romcodec {
namespace {

constexpr int exit_clean = 0;
constexpr int exit_problem = 1;
// The ROM may grow as far as the file system lets it.
constexpr std::int64_t unbounded_rom_size = INT64_MAX;
// The usage text's lines stay within this many characters.
constexpr int usage_width = 88;

const char* argument_words(argument_pattern pattern, command_kind kind) {
  switch (pattern) {
    case argument_pattern::offset_file:
      return "packed_offset output_file";
    case argument_pattern::offset_file_number:
      return "packed_offset output_file unpacked_length";
    case argument_pattern::offset_number_file:
      return kind == command_kind::decode ? "packed_offset unpacked_length output_file"
                                          : "packed_offset limit input_file";
    case argument_pattern::none:
      break;
  }
  return "";
}

bool is_help(const char* word) {
  return std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0;
}

// Opens the ROM for reading, and for writing too where the run may write it. A ROM that can
// be read but not written is opened read-only, so that decodes and the scan still work.
int open_rom(const char* path, bool for_writing, system_file& file, bool& writable) {
  writable = false;
  if (for_writing) {
    const int error = file.open(path, true);
    if (error == 0) {
      writable = true;
      return 0;
    }
    if (error != EACCES && error != EROFS && error != EPERM) return error;
  }
  return file.open(path, false);
}

}  // namespace

void print_usage(std::FILE* out) {
  std::fputs(
      "usage: romcodec ROM SCRIPT\n"
      "       romcodec --unpack FORMAT FILE OFFSET OUT [UNPACKED_LENGTH]\n"
      "       romcodec --pack FORMAT IN OUT [--pack=MODE]\n"
      "       romcodec --help | --version\n"
      "\n"
      "Runs the commands of SCRIPT against the ROM image ROM. Numbers are hexadecimal\n"
      "(an optional 0x prefix); file names are single words. Script keywords:\n",
      out);
  for (const keyword_entry& entry : keyword_table()) {
    std::fprintf(out, "  %-20s %s\n", entry.word, argument_words(entry.pattern, entry.kind));
  }
  std::fputs(
      "\n"
      "--unpack unpacks the block at OFFSET of FILE into OUT and prints the decode report\n"
      "line; --pack packs IN into OUT and prints the packed size (MODE: exact, the default,\n"
      "or smallest). FORMAT is one of (* takes UNPACKED_LENGTH, - unpacks only):\n",
      out);
  int column = 0;
  for (std::size_t i = 0; i < format_count; ++i) {
    const format_descriptor& format = format_table[i];
    char item[64];
    const int length = std::snprintf(item, sizeof item, " %s%s%s", format.name,
                                     format.unpacked_length != length_argument::none ? "*" : "",
                                     format.encode == nullptr ? "-" : "");
    if (column + length > usage_width) {
      std::fputs("\n", out);
      column = 0;
    }
    std::fputs(item, out);
    column += length;
  }
  std::fputs(
      "\n"
      "A ROM whose name starts with - is given as ./-name.\n"
      "\n"
      "Exit status: 0 when the run finished and nothing went wrong, 1 otherwise.\n",
      out);
}

int run_tool(int argc, char** argv, workspace& ws, const char* version) {
  if (argc == 2 && is_help(argv[1])) {
    print_usage(stdout);
    return std::fflush(stdout) == 0 ? exit_clean : exit_problem;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("romcodec %s\n", version);
    return std::fflush(stdout) == 0 ? exit_clean : exit_problem;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--unpack") == 0) {
    return run_unpack_command(argc - 2, argv + 2, ws);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--pack") == 0) {
    return run_pack_command(argc - 2, argv + 2, ws);
  }
  reporter rep{stdout, stderr};
  // Every leading word that starts with - is an option, so none is taken for a ROM's name.
  if (argc >= 2 && argv[1][0] == '-') {
    if (is_help(argv[1]) || std::strcmp(argv[1], "--version") == 0) {
      report_error(rep, nullptr, nullptr, "\"%s\" takes no further arguments", argv[1]);
    } else {
      report_error(rep, nullptr, nullptr,
                   "unknown option \"%s\"; a ROM whose name starts with - is given as ./-name",
                   argv[1]);
    }
    return exit_problem;
  }
  if (argc < 2) {
    show_notice("Notice", "Enter rom file");
    return exit_problem;
  }
  const char* rom_name = argv[1];
  // The ROM is opened before the script argument is looked at.
  system_file rom_file;
  bool writable = false;
  const int rom_error = open_rom(rom_name, true, rom_file, writable);
  if (rom_error != 0) {
    report_error(rep, nullptr, nullptr, "cannot open the ROM file \"%s\": %s", rom_name,
                 error_text(rom_error));
    show_notice("Notice", "Rom not found");
    return exit_problem;
  }
  if (argc < 3) {
    show_notice("Notice", "Enter Script file");
    return exit_problem;
  }
  const char* script_name = argv[2];
  std::FILE* script = std::fopen(script_name, "r");
  if (script == nullptr) {
    report_error(rep, nullptr, nullptr, "cannot open the script file \"%s\": %s", script_name,
                 std::strerror(errno));
    show_notice("Notice", "Script not found");
    return exit_problem;
  }
  rom_access rom(rom_file, writable, unbounded_rom_size, ws.rom_backup);
  file_store files(false, rom_file.identity(), identity_of_stream(script));
  run_state st{ws, rep, rom, files};
  command_runner runner(st);
  run_script(script, runner, rep);
  std::fclose(script);
  finish_report(rep);
  const int close_error = rom_file.close();
  if (close_error != 0) {
    report_error(rep, nullptr, nullptr, "cannot write the ROM file: %s", error_text(close_error));
  }
  if (rep.error_flag) show_notice("Problem", "Check error log!");
  return rep.error_flag ? exit_problem : exit_clean;
}

}  // namespace romcodec

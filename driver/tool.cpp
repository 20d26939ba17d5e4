#include "tool.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "find_command.h"
#include "frames.h"
#include "interpreter.h"
#include "keywords.h"
#include "one_block.h"

namespace romcodec {
namespace {

constexpr int exit_clean = 0;
constexpr int exit_problem = 1;
// --output and --dry-run hold the ROM in memory: at most this much of it.
constexpr std::int64_t max_image_size = std::int64_t{512} << 20;
// In place, the ROM may grow as far as the file system lets it.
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

// The options that may stand before ROM and SCRIPT.
struct tool_options {
  const char* output = nullptr;       // --output NEW_ROM: the ROM stays as it is
  bool dry_run = false;               // --dry-run: nothing is written
  pack_mode mode = pack_mode::exact;  // --pack=MODE: which block encode commands place
  bool holds_image() const { return output != nullptr || dry_run; }
};

// The packing mode named `name`; false when there is none.
bool read_pack_mode(const char* name, pack_mode& mode) {
  if (std::strcmp(name, "exact") == 0) {
    mode = pack_mode::exact;
  } else if (std::strcmp(name, "smallest") == 0) {
    mode = pack_mode::smallest;
  } else if (std::strcmp(name, "fit") == 0) {
    mode = pack_mode::fit;
  } else {
    return false;
  }
  return true;
}

// Reads the leading options into `options`: every leading word that starts with - is one, so
// none is taken for a ROM's name. Returns the index of the ROM argument, or -1 after an
// error line.
int read_options(int argc, char** argv, tool_options& options, reporter& rep) {
  constexpr const char output_equals[] = "--output=";
  constexpr const char pack_equals[] = "--pack=";
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char* word = argv[i];
    if (std::strcmp(word, "--dry-run") == 0) {
      options.dry_run = true;
    } else if (std::strncmp(word, pack_equals, sizeof pack_equals - 1) == 0) {
      const char* mode = word + sizeof pack_equals - 1;
      if (!read_pack_mode(mode, options.mode)) {
        report_error(rep, nullptr, nullptr, "unknown packing mode \"%s\" (exact, smallest or fit)",
                     mode);
        return -1;
      }
    } else if (std::strcmp(word, "--output") == 0) {
      options.output = i + 1 < argc ? argv[++i] : "";
    } else if (std::strncmp(word, output_equals, sizeof output_equals - 1) == 0) {
      options.output = word + sizeof output_equals - 1;
    } else if (is_help(word) || std::strcmp(word, "--version") == 0) {
      report_error(rep, nullptr, nullptr, "\"%s\" takes no further arguments", word);
      return -1;
    } else {
      report_error(rep, nullptr, nullptr,
                   "unknown option \"%s\"; a ROM whose name starts with - is given as ./-name",
                   word);
      return -1;
    }
  }
  if (options.output != nullptr && options.output[0] == '\0') {
    report_error(rep, nullptr, nullptr, "--output needs the name of the new ROM file");
    return -1;
  }
  return i;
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

// The start-up checks of --output's file: never the ROM or the script, and a place that
// can be written, so that a run cannot end with nowhere to put its result.
bool new_rom_acceptable(const char* path, const system_file& rom, std::FILE* script,
                        reporter& rep) {
  const file_identity id = identity_of_path(path);
  const char* which = same_file(id, rom.identity())               ? "ROM"
                      : same_file(id, identity_of_stream(script)) ? "script"
                                                                  : nullptr;
  if (which != nullptr) {
    report_error(rep, nullptr, nullptr, "the new ROM file \"%s\" is the %s file itself", path,
                 which);
    return false;
  }
  const int error = check_replaceable(path);
  if (error != 0) {
    report_error(rep, nullptr, nullptr, "cannot write the new ROM file \"%s\": %s", path,
                 error_text(error));
    return false;
  }
  return true;
}

// Takes the whole ROM into memory for --output and --dry-run.
bool load_image(const char* path, system_file& rom, memory_file& image, reporter& rep) {
  std::int64_t length = 0;
  const int size_error = rom.size(length);
  if (size_error == 0 && length > max_image_size) {
    report_error(rep, nullptr, nullptr,
                 "the ROM file \"%s\" has %" PRId64
                 " bytes; --output and --dry-run hold the ROM "
                 "in memory and take at most 512 MiB",
                 path, length);
    return false;
  }
  const int error = size_error != 0 ? size_error : image.load(rom);
  if (error != 0) {
    report_error(rep, nullptr, nullptr, "cannot read the ROM file \"%s\": %s", path,
                 error_text(error));
    return false;
  }
  return true;
}

// The end of a dry run: one line for each file that a real run would have written.
void report_dry_run(reporter& rep, const file_store& files, const tool_options& options,
                    const char* rom_name, const rom_access& rom, const memory_file& image) {
  std::size_t lines = 0;
  const char* written_rom = options.output != nullptr ? options.output
                            : rom.changed()           ? rom_name
                                                      : nullptr;
  if (written_rom != nullptr) {
    report_note(rep, "dry run: a real run would write \"%s\", %zu bytes", written_rom,
                image.bytes().size());
    ++lines;
  }
  for (const file_store::kept_file& kept : files.kept()) {
    report_note(rep, "dry run: a real run would write \"%s\", %zu bytes", kept.name.c_str(),
                kept.bytes.size());
    ++lines;
  }
  if (lines == 0) report_note(rep, "dry run: a real run would write no file");
}

}  // namespace

void print_usage(std::FILE* out) {
  std::fputs(
      "usage: romcodec ROM SCRIPT\n"
      "       romcodec --output NEW_ROM ROM SCRIPT\n"
      "       romcodec --dry-run [--output NEW_ROM] ROM SCRIPT\n"
      "       romcodec --pack=MODE [--output NEW_ROM] [--dry-run] ROM SCRIPT\n"
      "       romcodec --unpack FORMAT FILE OFFSET OUT [UNPACKED_LENGTH]\n"
      "       romcodec --pack FORMAT IN OUT [--pack=MODE]\n"
      "       romcodec --find FORMATS ROM [--min-size N] [--top K] [--threads T]\n"
      "       romcodec --help | --version\n"
      "\n"
      "Runs the commands of SCRIPT against the ROM image ROM. Numbers are hexadecimal\n"
      "(an optional 0x prefix); file names are single words.\n"
      "\n"
      "  --output NEW_ROM  leave ROM as it is: the commands work on a copy in memory,\n"
      "                    written whole to NEW_ROM at the end of the run\n"
      "  --dry-run         write nothing at all (ROM, output and side files); report\n"
      "                    everything as a real run would, then the files it would write\n"
      "  --pack=MODE       which block each encode command places: exact (the default,\n"
      "                    the format's defined bytes), smallest (the shortest block its\n"
      "                    decoder reads back), or fit (the exact block, or the shortest\n"
      "                    one where only that fits; the shorter one goes to the side\n"
      "                    file when neither does). A note line tells of every block\n"
      "                    placed or written that is not the exact one\n"
      "\n"
      "Script keywords:\n",
      out);
  for (const keyword_entry& entry : keyword_table()) {
    const char* arguments = argument_words(entry.pattern, entry.kind);
    // A keyword without arguments gets no padding after it.
    if (*arguments == '\0')
      std::fprintf(out, "  %s\n", entry.word);
    else
      std::fprintf(out, "  %-20s %s\n", entry.word, arguments);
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
      "\n\n"
      "--find lists the blocks of FORMATS in ROM, best first, one decode line each with its\n"
      "evidence after it, ready to be run as a script against ROM. FORMATS is a comma list\n"
      "of format names, or all (the formats whose blocks carry their own end: generic, gb,\n"
      "rampart, gyruss, oni2, nametable, sprite, last_bible). doublemoon, super_ghouls and\n"
      "pipedream are searched only when named; their lengths are guesses. --min-size: the\n"
      "fewest bytes a block unpacks to (default 64). --top: the most lines. --threads: the\n"
      "threads used (default: one per core). The ROM is only read.\n"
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
  if (argc >= 2 && std::strcmp(argv[1], "--find") == 0) {
    return run_find(argc - 2, argv + 2, stdout, stderr);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--unpack") == 0) {
    return run_unpack_command(argc - 2, argv + 2, ws);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--pack") == 0) {
    return run_pack_command(argc - 2, argv + 2, ws);
  }
  reporter rep{stdout, stderr};
  tool_options options;
  const int first = read_options(argc, argv, options, rep);
  if (first < 0) return exit_problem;
  if (argc - first < 1) {
    show_notice("Notice", "Enter rom file");
    return exit_problem;
  }
  const char* rom_name = argv[first];
  // The ROM is opened before the script argument is looked at.
  system_file rom_file;
  bool writable = false;
  const int rom_error = open_rom(rom_name, options.output == nullptr, rom_file, writable);
  if (rom_error != 0) {
    report_error(rep, nullptr, nullptr, "cannot open the ROM file \"%s\": %s", rom_name,
                 error_text(rom_error));
    show_notice("Notice", "Rom not found");
    return exit_problem;
  }
  if (argc - first < 2) {
    show_notice("Notice", "Enter Script file");
    return exit_problem;
  }
  const char* script_name = argv[first + 1];
  std::FILE* script = std::fopen(script_name, "r");
  if (script == nullptr) {
    report_error(rep, nullptr, nullptr, "cannot open the script file \"%s\": %s", script_name,
                 std::strerror(errno));
    show_notice("Notice", "Script not found");
    return exit_problem;
  }
  memory_file image(max_image_size);
  if ((options.output != nullptr && !new_rom_acceptable(options.output, rom_file, script, rep)) ||
      (options.holds_image() && !load_image(rom_name, rom_file, image, rep))) {
    std::fclose(script);
    return exit_problem;
  }
  // An image in memory takes every placement; with --output it is written out at the end.
  byte_file& rom_bytes = options.holds_image() ? static_cast<byte_file&>(image) : rom_file;
  rom_access rom(rom_bytes, options.output != nullptr || writable,
                 options.holds_image() ? max_image_size : unbounded_rom_size, ws.rom_backup);
  file_store files(options.dry_run, rom_file.identity(), identity_of_stream(script));
  run_state st{ws, rep, rom, files, options.mode};
  command_runner runner(st);
  run_script(script, runner, rep);
  std::fclose(script);
  finish_report(rep);
  if (options.output != nullptr && !options.dry_run) {
    // Written even after a failed command: an in-place run would have left the same bytes.
    const std::vector<byte>& bytes = image.bytes();
    const file_outcome outcome = files.write(options.output, bytes.data(), bytes.size(), true);
    if (!outcome.ok()) {
      report_error(rep, nullptr, nullptr, "cannot write the new ROM file \"%s\": %s",
                   options.output, error_text(outcome.error));
    }
  }
  if (options.dry_run) report_dry_run(rep, files, options, rom_name, rom, image);
  const int close_error = rom_file.close();
  if (close_error != 0) {
    report_error(rep, nullptr, nullptr, "cannot write the ROM file: %s", error_text(close_error));
  }
  if (rep.error_flag) show_notice("Problem", "Check error log!");
  return rep.error_flag ? exit_problem : exit_clean;
}

}  // namespace romcodec

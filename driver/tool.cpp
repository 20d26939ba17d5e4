#include "tool.h"

#include <cerrno>
#include <cstring>

#include "frames.h"
#include "interpreter.h"
#include "keywords.h"

namespace romcodec {
namespace {

constexpr int exit_clean = 0;
constexpr int exit_problem = 1;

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

}  // namespace

void print_usage(std::FILE* out) {
  std::fputs(
      "usage: romcodec ROM SCRIPT\n"
      "       romcodec --help | --version\n"
      "\n"
      "Runs the commands of SCRIPT against the ROM image ROM. Numbers are hexadecimal\n"
      "(an optional 0x prefix); file names are single words. Script keywords:\n",
      out);
  for (const keyword_entry& entry : keyword_table()) {
    std::fprintf(out, "  %-20s %s\n", entry.word, argument_words(entry.pattern, entry.kind));
  }
  std::fputs("\nExit status: 0 when the run finished and nothing went wrong, 1 otherwise.\n", out);
}

int run_tool(int argc, char** argv, workspace& ws) {
  if (argc < 2) {
    show_notice("Notice", "Enter rom file");
    return exit_problem;
  }
  // The ROM is opened before the script argument is looked at.
  std::FILE* rom = std::fopen(argv[1], "rb+");
  if (rom == nullptr) {
    show_notice("Notice", "Rom not found");
    return exit_problem;
  }
  if (argc < 3) {
    show_notice("Notice", "Enter Script file");
    std::fclose(rom);
    return exit_problem;
  }
  std::FILE* script = std::fopen(argv[2], "r");
  if (script == nullptr) {
    show_notice("Notice", "Script not found");
    std::fclose(rom);
    return exit_problem;
  }
  reporter rep{stdout, stderr};
  run_state st{ws, rep, rom, identity_of_stream(rom), identity_of_stream(script)};
  command_runner runner(st);
  run_script(script, runner, rep);
  std::fclose(script);
  std::fflush(stdout);
  if (rep.error_flag) show_notice("Problem", "Check error log!");
  if (std::fclose(rom) != 0) {
    report_error(rep, nullptr, nullptr, "cannot write the ROM file: %s", std::strerror(errno));
  }
  return rep.error_flag ? exit_problem : exit_clean;
}

}  // namespace romcodec

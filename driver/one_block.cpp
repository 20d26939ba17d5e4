/*
 * Runs a single decode or encode from command-line words by building the same run_state that the
 * frames take. Each command checks its words first, from the word count to the format and its
 * options, and stops at the first error. It then sets up the ROM access and the file store, takes
 * the keyword entry of the format and calls run_decode or run_pack. Errors go through the reporter
 * in one_block, whose flag decides the exit status in finish().
 */
#include "one_block.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "frames.h"
#include "interpreter.h"
#include "keywords.h"

namespace romcodec {
namespace {

constexpr int exit_clean = 0;
constexpr int exit_problem = 1;
constexpr const char unpack_usage[] = "expected FORMAT FILE OFFSET OUT [UNPACKED_LENGTH]";
constexpr const char pack_usage[] = "expected FORMAT IN OUT [--pack=MODE]";
constexpr const char mode_prefix[] = "--pack=";
// What a one-block command's input is called where an output would replace it.
constexpr const char input_role[] = "input";

// The reporter of one command, and the word that names it in its argument errors.
struct one_block {
  reporter rep{stdout, stderr};
  const char* command;

  // Returns the failure status so that a caller can report and leave in one statement. The format
  // string is argument 2 for the printf check because the object itself counts as argument 1.
  int fail(const char* format, ...) ROMCODEC_PRINTF(2, 3) {
    std::va_list args;
    va_start(args, format);
    report_error_v(rep, command, nullptr, format, args);
    va_end(args);
    return exit_problem;
  }

  int finish() {
    // The status is read from error_flag, so errors that the frame reported count as well as those
    // from fail().
    finish_report(rep);
    return rep.error_flag ? exit_problem : exit_clean;
  }
};

// The format named `name`; null after an error line that lists the names.
const format_descriptor* format_named(one_block& cmd, const char* name) {
  const format_descriptor* format = find_format(name);
  if (format != nullptr) return format;
  std::string names;
  for (std::size_t i = 0; i < format_count; ++i) {
    names += i == 0 ? "" : ", ";
    names += format_table[i].name;
  }
  cmd.fail("no format is named \"%s\" (formats: %s)", name, names.c_str());
  return nullptr;
}

bool parse_number(one_block& cmd, const char* what, const char* word, std::uint32_t& value) {
  if (parse_hex32(word, value)) return true;
  cmd.fail("%s \"%s\" is not a hexadecimal number of at most 32 bits", what, word);
  return false;
}

bool names_fit(one_block& cmd, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    // A name of 259 characters passes and one of 260 is refused, the same limit as for a word in a
    // script. The error line shows only the first 40 characters.
    if (std::strlen(argv[i]) > max_word_length) {
      cmd.fail("argument \"%.40s...\" is longer than %zu characters", argv[i], max_word_length);
      return false;
    }
  }
  return true;
}

// The word must be in the table: the -1 for an unknown word would turn into a huge index here. The
// callers pass keywords taken from a format descriptor.
const keyword_entry& keyword_of(const char* word) {
  return keyword_table()[static_cast<std::size_t>(find_keyword(word))];
}

}  // namespace

int run_unpack_command(int argc, char** argv, workspace& ws) {
  one_block cmd{{stdout, stderr}, "--unpack"};
  // argc counts the words after "--unpack": four, or five with the length.
  if (argc < 4 || argc > 5) return cmd.fail("%s", unpack_usage);
  if (!names_fit(cmd, argc, argv)) return exit_problem;
  const format_descriptor* format = format_named(cmd, argv[0]);
  if (format == nullptr) return exit_problem;
  const char* file_name = argv[1];
  const char* output_name = argv[3];
  std::uint32_t offset = 0;
  if (!parse_number(cmd, "OFFSET", argv[2], offset)) return exit_problem;
  // 7fffffff is the last offset accepted.
  if (offset >= first_unsupported_offset) {
    return cmd.fail("OFFSET %x is 0x80000000 or more, which is not supported", offset);
  }
  // The format decides whether the fifth word must be there or must be absent, so a forgotten or a
  // surplus length is an error and not silently ignored.
  const bool takes_length = format->unpacked_length != length_argument::none;
  if (takes_length && argc == 4) {
    return cmd.fail("the %s format needs UNPACKED_LENGTH", format->name);
  }
  if (!takes_length && argc == 5) {
    return cmd.fail("the %s format takes no UNPACKED_LENGTH", format->name);
  }
  std::uint32_t unpacked_length = 0;
  if (takes_length && !parse_number(cmd, "UNPACKED_LENGTH", argv[4], unpacked_length)) {
    return exit_problem;
  }
  const keyword_entry& entry = keyword_of(format->decode_keyword);
  // The file is only read: it need not be writable, and is never changed.
  system_file file;
  const int open_error = file.open(file_name, false);
  if (open_error != 0) {
    report_error(cmd.rep, entry.word, &offset, "cannot open input file \"%s\": %s", file_name,
                 error_text(open_error));
    return exit_problem;
  }
  rom_access rom(file, false, 0, ws.rom_backup);
  // The identity comes from the open file and not from its name, so the input is recognised under
  // another name too.
  file_store files(false, file.identity(), file_identity{}, input_role);
  run_state st{ws, cmd.rep, rom, files};
  // An index into keyword_table() is needed here, not the entry itself. The limit is 0 because
  // only encoders and insert have one.
  const command decode{find_keyword(entry.word), offset, 0, unpacked_length, output_name};
  run_decode(st, entry, decode);
  file.close();
  return cmd.finish();
}

int run_pack_command(int argc, char** argv, workspace& ws) {
  one_block cmd{{stdout, stderr}, "--pack"};
  if (argc < 3 || argc > 4) return cmd.fail("%s", pack_usage);
  // Compares the first 7 characters, the prefix without its terminating null. This check makes it
  // valid to skip the same 7 characters below, where "--pack=smallest" leaves "smallest".
  if (argc == 4 && std::strncmp(argv[3], mode_prefix, sizeof mode_prefix - 1) != 0) {
    return cmd.fail("%s", pack_usage);
  }
  if (!names_fit(cmd, argc, argv)) return exit_problem;
  const format_descriptor* format = format_named(cmd, argv[0]);
  if (format == nullptr) return exit_problem;
  if (format->encode == nullptr) return cmd.fail("the %s format has no encoder", format->name);
  // The plain encoder is the default and also what "exact" selects. Only "smallest" swaps in the
  // other function, which a format may lack.
  encode_function packer = format->encode;
  if (argc == 4) {
    const char* mode = argv[3] + sizeof mode_prefix - 1;
    if (std::strcmp(mode, "smallest") == 0) {
      packer = format->shortest;
      if (packer == nullptr) {
        return cmd.fail("mode \"smallest\" is not available for the %s format", format->name);
      }
    } else if (std::strcmp(mode, "exact") != 0) {
      return cmd.fail("unknown mode \"%s\" (exact or smallest)", mode);
    }
  }
  const char* input_name = argv[1];
  const char* output_name = argv[2];
  // No ROM: the input is the file that the output must not replace.
  system_file no_rom;
  // The file behind this object is never opened; it is there because run_state needs a ROM access.
  rom_access rom(no_rom, false, 0, ws.rom_backup);
  file_store files(false, identity_of_path(input_name), file_identity{}, input_role);
  run_state st{ws, cmd.rep, rom, files};
  run_pack(st, keyword_of(format->encode_keyword), packer, input_name, output_name);
  return cmd.finish();
}

}  // namespace romcodec

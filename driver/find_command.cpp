/*
 * Runs the block finder from the command line and prints what it finds. The words are parsed into
 * find options and a ROM path, the ROM is read into memory up to the size limit, and find_blocks
 * searches that buffer. Notes about guessed lengths come before the search and a note about
 * dropped candidates after it, followed by one script line per block. The helpers that can fail
 * report their own error and return false, so run_find only has to turn that into the exit code.
 */
#include "find_command.h"

#include <cerrno>
#include <cinttypes>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstring>
#include <string>
#include <vector>

#include "find.h"
#include "platform.h"
#include "reporter.h"

namespace romcodec {
namespace {

constexpr int exit_clean = 0;
constexpr int exit_problem = 1;
constexpr const char command_word[] = "--find";
// Script offsets stop below this, so the finder reads no further.
constexpr std::int64_t searchable_size = 0x80000000;
constexpr std::size_t least_min_size = 1;
constexpr std::size_t largest_min_size = max_block_size;
constexpr std::size_t max_threads = 1024;

// A count: decimal digits, or hexadecimal ones after 0x; nothing else, and at most `most`.
bool parse_count(const char* word, std::size_t most, std::size_t& value) {
  int base = 10;
  if (word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word += 2;
  }
  if (*word == '\0') return false;
  std::uint64_t v = 0;
  for (const char* p = word; *p != '\0'; ++p) {
    int digit = -1;
    if (*p >= '0' && *p <= '9') digit = *p - '0';
    if (base == 16 && *p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
    if (base == 16 && *p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
    if (digit < 0) return false;
    v = v * base + static_cast<unsigned>(digit);
    if (v > most) return false;
  }
  value = static_cast<std::size_t>(v);
  return true;
}

struct find_arguments {
  const char* formats = nullptr;
  const char* rom = nullptr;
  find_options options;
};

constexpr const char usage[] = "expected FORMATS ROM [--min-size N] [--top K] [--threads T]";

// An option that takes a count.
struct count_option {
  const char* word;
  std::size_t least;
  std::size_t most;
  const char* what;
};

// The last column spells the limits out as text for the error message, so change it together with
// the numbers.
constexpr count_option count_options[] = {
    {"--min-size", least_min_size, largest_min_size, "a byte count from 1 to 65536"},
    {"--top", 1, SIZE_MAX, "a count of lines from 1 on"},
    {"--threads", 1, max_threads, "a count of threads from 1 to 1024"},
};

// Where each option's count goes.
std::size_t* target_of(const count_option& option, find_options& options, std::size_t& threads) {
  if (std::strcmp(option.word, "--min-size") == 0) return &options.min_size;
  if (std::strcmp(option.word, "--top") == 0) return &options.top;
  return &threads;
}

// False after an error line.
bool read_arguments(int argc, char** argv, reporter& rep, find_arguments& args) {
  // Stays 0 without --threads, which the finder takes as one per core; the option itself accepts
  // no 0.
  std::size_t threads = 0;
  for (int i = 0; i < argc; ++i) {
    const char* word = argv[i];
    const count_option* option = nullptr;
    for (const count_option& o : count_options)
      if (std::strcmp(word, o.word) == 0) option = &o;
    if (option != nullptr) {
      std::size_t value = 0;
      // The bounds test comes first so that a missing count is never read from argv, and value is
      // compared only once it has been parsed.
      if (i + 1 >= argc || !parse_count(argv[i + 1], option->most, value) ||
          value < option->least) {
        report_error(rep, command_word, nullptr, "%s needs %s", word, option->what);
        return false;
      }
      *target_of(*option, args.options, threads) = value;
      // Skips the count, which would otherwise be taken for FORMATS or ROM.
      ++i;
      continue;
    }
    if (word[0] == '-' && word[1] == '-') {
      report_error(rep, command_word, nullptr, "unknown option \"%s\"; %s", word, usage);
      return false;
    }
    if (args.formats == nullptr) {
      args.formats = word;
    } else if (args.rom == nullptr) {
      args.rom = word;
    } else {
      report_error(rep, command_word, nullptr, "one ROM only, not also \"%s\"; %s", word, usage);
      return false;
    }
  }
  // The cast loses nothing, because max_threads caps the count at 1024.
  args.options.threads = static_cast<unsigned>(threads);
  if (args.formats == nullptr || args.rom == nullptr) {
    report_error(rep, command_word, nullptr, "%s", usage);
    return false;
  }
  std::string bad;
  if (!parse_format_set(args.formats, args.options.formats, bad)) {
    std::string names = "all";
    for (std::size_t f = 0; f < format_count; ++f) {
      names += ", ";
      names += format_table[f].name;
    }
    report_error(rep, command_word, nullptr, "no format is named \"%s\" (formats: %s)", bad.c_str(),
                 names.c_str());
    return false;
  }
  return true;
}

// The whole ROM, read once; never written.
bool read_rom(const char* path, reporter& rep, std::vector<byte>& rom) {
  system_file file;
  int error = file.open(path, false);
  std::int64_t length = 0;
  if (error == 0) error = file.size(length);
  if (error != 0) {
    report_error(rep, command_word, nullptr, "cannot open the ROM file \"%s\": %s", path,
                 error_text(error));
    return false;
  }
  // Cut before the resize, so that the buffer and the read both cover just the searchable part.
  if (length > searchable_size) {
    report_note(rep,
                "the ROM is longer than 0x80000000 bytes; only the offsets a script can "
                "name are searched");
    length = searchable_size;
  }
  rom.resize(static_cast<std::size_t>(length));
  std::size_t got = 0;
  error = file.read_at(0, rom.data(), rom.size(), got);
  // A read can succeed and still deliver fewer bytes than asked; a partial ROM counts as an I/O
  // error instead of being searched.
  if (error == 0 && got != rom.size()) error = EIO;
  if (error != 0) {
    report_error(rep, command_word, nullptr, "cannot read the ROM file \"%s\": %s", path,
                 error_text(error));
    return false;
  }
  return true;
}

void note_guesses(reporter& rep, format_set formats) {
  const format_set guessed = formats & formats_with_guessed_length();
  if (guessed == 0) return;
  std::string names;
  for (std::size_t f = 0; f < format_count; ++f) {
    // The 1 is a format_set so that the shift is done in 32 unsigned bits, matching the set's own
    // layout.
    if (!(guessed & (format_set{1} << f))) continue;
    names += names.empty() ? "" : ", ";
    names += format_table[f].name;
  }
  report_note(rep,
              "%s blocks store no length of their own; the lengths listed for them are "
              "guesses",
              names.c_str());
}

}  // namespace

int run_find(int argc, char** argv, std::FILE* out, std::FILE* err) {
#if defined(__GLIBC__)
  // The passes take and give back buffers of megabytes; a fixed threshold keeps them mapped
  // apart, so that what one pass gives back leaves the process instead of lingering in the
  // heap beside the next pass's (glibc raises its threshold past every freed buffer).
  mallopt(M_MMAP_THRESHOLD, 1 << 18);
#endif
  reporter rep{out, err};
  find_arguments args;
  if (!read_arguments(argc, argv, rep, args)) return exit_problem;
  std::vector<byte> rom;
  if (!read_rom(args.rom, rep, rom)) return exit_problem;
  note_guesses(rep, args.options.formats);
  const find_result result = find_blocks(byte_view{rom.data(), rom.size()}, args.options);
  if (result.dropped_for_memory) {
    report_note(rep, "the weakest candidates were left out to keep within the memory bound");
  }
  for (const found_block& block : result.blocks)
    report_line(rep, "%s\n", found_line(block).c_str());
  // An empty list of blocks is no failure in itself: once the search has run, finish_report alone
  // decides the exit code.
  return finish_report(rep) ? exit_clean : exit_problem;
}

}  // namespace romcodec

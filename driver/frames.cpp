#include "frames.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace romcodec {
namespace {

// The side-file name is the input file name with this appended.
constexpr const char side_file_suffix[] = ".enc";
// The longest input file name of an encoding command, so that its side-file name fits.
constexpr std::size_t max_input_name_length = 251;
// The notice of the gyruss 0x7F codes, shown once per command.
constexpr const char gyruss_caption[] = "Uh oh";
constexpr const char gyruss_text[] = "Problem - 7f vram ptr code detected";

// The keyword and packed_offset that prefix every error and warning line of one command.
struct command_place {
  run_state& st;
  const char* keyword;
  std::uint32_t packed_offset;
  bool has_offset = true;  // a one-block --pack has none

  void error(const char* format, ...) const ROMCODEC_PRINTF(2, 3);
  void warning(const char* format, ...) const ROMCODEC_PRINTF(2, 3);
  void note(const char* format, ...) const ROMCODEC_PRINTF(2, 3);
};

void command_place::error(const char* format, ...) const {
  std::va_list args;
  va_start(args, format);
  report_error_v(st.rep, keyword, has_offset ? &packed_offset : nullptr, format, args);
  va_end(args);
}

void command_place::warning(const char* format, ...) const {
  std::va_list args;
  va_start(args, format);
  report_warning_v(st.rep, keyword, has_offset ? &packed_offset : nullptr, format, args);
  va_end(args);
}

void command_place::note(const char* format, ...) const {
  std::va_list args;
  va_start(args, format);
  report_note_v(st.rep, keyword, has_offset ? &packed_offset : nullptr, format, args);
  va_end(args);
}

const char* decode_problem(codec_status status) {
  switch (status) {
    case codec_status::reads_past_input:
      return "the packed block runs past the 0x8000 bytes read at packed_offset";
    case codec_status::output_overflow:
      return "the packed block unpacks to more than 65,536 bytes";
    case codec_status::copy_before_start:
      return "a copy reaches back before the first byte of the output";
    case codec_status::copy_past_output:
      return "a copy's source runs past the end of the 65,536-byte output";
    case codec_status::bad_unpacked_length:
      return "unpacked_length is negative or above 0x10000";
    // No decoder gives these.
    case codec_status::ok:
    case codec_status::packed_too_large:
    case codec_status::odd_length:
    case codec_status::partial_group:
    case codec_status::partial_row:
    case codec_status::too_long_for_header:
    case codec_status::empty_input:
      break;
  }
  return "the packed block is malformed";
}

// Reports a file operation that failed; `what` names the file's role ("output file").
void report_file_failure(const command_place& place, const char* what, const char* path,
                         const file_outcome& outcome) {
  switch (outcome.failed) {
    case file_step::done:
      break;
    case file_step::open:
      place.error("cannot open %s \"%s\": %s", what, path, error_text(outcome.error));
      break;
    case file_step::read:
      place.error("cannot read %s \"%s\": %s", what, path, error_text(outcome.error));
      break;
    case file_step::write:
      place.error("cannot write %s \"%s\": %s", what, path, error_text(outcome.error));
      break;
    case file_step::is_rom:
    case file_step::is_script:
      place.error("%s \"%s\" is the %s file itself; it is not written", what, path,
                  place.st.files.protected_role(outcome.failed));
      break;
  }
}

// True when `path` names the ROM or the script, which writing it would lose.
bool refuse_protected_output(const command_place& place, const char* what, const char* path) {
  const file_outcome outcome = place.st.files.check_not_protected(path);
  if (outcome.ok()) return false;
  report_file_failure(place, what, path, outcome);
  return true;
}

// Replaces the file at `path` with `count` bytes; reports and returns false on any failure,
// which leaves the file as it was.
bool write_whole_file(const command_place& place, const char* what, const char* path,
                      const byte* data, std::size_t count) {
  const file_outcome outcome = place.st.files.write(path, data, count);
  if (outcome.ok()) return true;
  report_file_failure(place, what, path, outcome);
  return false;
}

// The input file's bytes into source_buffer. Returns false after reporting when the file
// cannot be read or holds more than the buffer.
bool load_input(const command_place& place, const char* path, std::size_t& n) {
  if (std::strlen(path) > max_input_name_length) {
    place.error("input file name \"%.40s...\" is longer than %zu characters", path,
                max_input_name_length);
    return false;
  }
  bool longer = false;
  const file_outcome outcome =
      place.st.files.read(path, place.st.ws.source_buffer, max_block_size, n, longer);
  if (!outcome.ok()) {
    report_file_failure(place, "input file", path, outcome);
    return false;
  }
  if (longer) {
    place.error("input \"%s\" is longer than 65,536 bytes", path);
    return false;
  }
  return true;
}

bool fits(fit_test test, std::uint32_t packed_offset, std::uint32_t limit,
          std::size_t packed_size) {
  // 64-bit arithmetic: an end past 0x7FFFFFFF cannot wrap round to a small value.
  const std::int64_t signed_limit = static_cast<std::int32_t>(limit);
  const std::int64_t size = static_cast<std::int64_t>(packed_size);
  if (test == fit_test::size_test) return size <= signed_limit;
  return static_cast<std::int64_t>(packed_offset) + size <= signed_limit;
}

// Places the packed block in the ROM at packed_offset, whole or not at all.
bool write_to_rom(const command_place& place, const byte* data, std::size_t count) {
  rom_access& rom = place.st.rom;
  const std::int64_t start = place.packed_offset;
  const std::int64_t end = start + static_cast<std::int64_t>(count);
  if (!rom.writable()) {
    place.error("the ROM is open read-only");
    return false;
  }
  if (end > rom.max_size()) {
    place.error("the block would make the ROM 0x%" PRIx64 " bytes long, more than the 0x%" PRIx64
                " bytes an image in memory may hold",
                static_cast<std::uint64_t>(end), static_cast<std::uint64_t>(rom.max_size()));
    return false;
  }
  const placement result = rom.place(start, data, count);
  if (result.error != 0 && result.restore_error != 0) {
    place.error(
        "cannot write the ROM file: %s; putting its old bytes back failed too (%s), so "
        "the ROM may be damaged in bytes 0x%" PRIx64 " to 0x%" PRIx64,
        error_text(result.error), error_text(result.restore_error),
        static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end - 1));
    return false;
  }
  if (result.error != 0) {
    place.error("cannot write the ROM file: %s", error_text(result.error));
    return false;
  }
  if (result.new_size > result.old_size) {
    // Placing past the end is allowed, but a typo in packed_offset can make a huge file.
    place.warning("the block extends the ROM from 0x%" PRIx64 " to 0x%" PRIx64 " bytes",
                  static_cast<std::uint64_t>(result.old_size),
                  static_cast<std::uint64_t>(result.new_size));
  }
  return true;
}

// The error line of a block that did not fit and went to its side file.
void report_overflow(const command_place& place, std::uint32_t limit, std::size_t packed_size,
                     fit_test test, const char* side_name) {
  const std::int64_t signed_limit = static_cast<std::int32_t>(limit);
  const std::int64_t size = static_cast<std::int64_t>(packed_size);
  const std::int64_t end = static_cast<std::int64_t>(place.packed_offset) + size;
  char what[96];
  if (test == fit_test::size_test) {
    std::snprintf(what, sizeof what, "packed block of 0x%zx bytes", packed_size);
  } else {
    std::snprintf(what, sizeof what, "packed block of 0x%zx bytes ends at 0x%" PRIx64, packed_size,
                  static_cast<std::uint64_t>(end));
  }
  if (signed_limit < 0) {
    place.error(
        "%s; the limit 0x%x is negative as a signed 32-bit number, so no block fits; "
        "written to \"%s\"",
        what, static_cast<unsigned>(limit), side_name);
    return;
  }
  const std::int64_t over = (test == fit_test::size_test ? size : end) - signed_limit;
  place.error("%s, 0x%" PRIx64 " %s the limit 0x%x; written to \"%s\"", what,
              static_cast<std::uint64_t>(over), test == fit_test::size_test ? "more than" : "past",
              static_cast<unsigned>(limit), side_name);
}

// Where the placement step put a block.
enum class placed_in { rom, side_file, nowhere };

// The side-file name of an input file.
struct side_file_name {
  char text[max_input_name_length + sizeof side_file_suffix];
  explicit side_file_name(const char* input_name) {
    std::snprintf(text, sizeof text, "%s%s", input_name, side_file_suffix);
  }
};

// The placement step: the fit test, then the ROM or the side file.
placed_in place_block(const command_place& place, std::uint32_t limit, const char* input_name,
                      const byte* block, std::size_t packed_size, fit_test test) {
  run_state& st = place.st;
  const unsigned start = place.packed_offset;
  const unsigned end = static_cast<unsigned>(place.packed_offset + packed_size);
  if (fits(test, place.packed_offset, limit, packed_size)) {
    if (!write_to_rom(place, block, packed_size)) return placed_in::nowhere;
    report_line(st.rep, "%s: %x ==> %x || %x\n", input_name, start, end, limit);
    return placed_in::rom;
  }
  const side_file_name side(input_name);
  if (!write_whole_file(place, "side file", side.text, block, packed_size)) {
    return placed_in::nowhere;
  }
  report_line(st.rep, "%s: %x ==> %x || %x  [Overflow! Manually insert data and remap ptr]\n",
              input_name, start, end, limit);
  report_overflow(place, limit, packed_size, test, side.text);
  return placed_in::side_file;
}

// One notice for all the gyruss special codes of a block, with their count where there is more
// than one: a box for each would keep the user clicking through thousands.
void show_special_code_notice(std::size_t codes) {
  if (codes == 0) return;
  if (codes == 1) {
    show_notice(gyruss_caption, gyruss_text);
    return;
  }
  char text[sizeof gyruss_text + 32];
  std::snprintf(text, sizeof text, "%s (%zu codes)", gyruss_text, codes);
  show_notice(gyruss_caption, text);
}

// Decodes the packed block again, bounded by its own size, into the check buffer and its
// own ring, and compares the result with the input that is still in source_buffer.
bool block_decodes_back(run_state& st, const format_descriptor& format, std::size_t n,
                        const byte* block, std::size_t packed_size) {
  workspace& ws = st.ws;
  return decodes_back(
      format, byte_view{block, packed_size}, byte_view{ws.source_buffer, n},
      decode_check_buffers{byte_span{ws.check_buffer, max_block_size}, ws.check_ring()});
}

// The input's n bytes in source_buffer, unchanged while this lives: the packers that read them
// may share the tables that one of them built.
class held_input {
 public:
  held_input(workspace& ws, std::size_t n) : ws_(ws) {
    hold_search_input(ws.scratch(), byte_view{ws.source_buffer, n});
  }
  ~held_input() { release_search_input(ws_.scratch()); }
  held_input(const held_input&) = delete;
  held_input& operator=(const held_input&) = delete;

 private:
  workspace& ws_;
};

// One packer's block of the input's n bytes (in source_buffer), in `dst`.
struct packing {
  codec_status status;
  std::size_t size;
  bool ok() const { return status == codec_status::ok; }
};

packing pack_block(run_state& st, encode_function packer, std::size_t n, byte* dst) {
  workspace& ws = st.ws;
  const encode_result result =
      packer(byte_view{ws.source_buffer, n}, byte_span{dst, max_block_size}, ws.history_ring(),
             ws.scratch());
  return packing{result.status, result.status == codec_status::ok ? result.packed_size : 0};
}

void report_refusal(const command_place& place, const format_descriptor& format,
                    const char* input_name, std::size_t n, codec_status status) {
  const char* refusal = refusal_text(format, status);
  if (refusal != nullptr) {
    place.error("input \"%s\" has %zu bytes; %s", input_name, n, refusal);
  } else {
    place.error("input \"%s\" packs to more than 65,536 bytes", input_name);
  }
}

// Packs with `packer` into `dst` and checks that the block decodes back; reports and returns
// false on any failure.
bool pack_checked(const command_place& place, const format_descriptor& format,
                  encode_function packer, const char* input_name, std::size_t n, byte* dst,
                  std::size_t& packed_size) {
  const packing p = pack_block(place.st, packer, n, dst);
  if (!p.ok()) {
    report_refusal(place, format, input_name, n, p.status);
    return false;
  }
  if (!block_decodes_back(place.st, format, n, dst, p.size)) {
    place.error("packed block does not decode back to its input");
    return false;
  }
  packed_size = p.size;
  return true;
}

// The exact block's size as a note gives it.
struct exact_size_text {
  char text[64];
  explicit exact_size_text(const packing& exact) {
    if (exact.ok()) {
      std::snprintf(text, sizeof text, "0x%zx bytes", exact.size);
    } else {
      std::snprintf(text, sizeof text, "more than 65,536 bytes");
    }
  }
};

// The shortest block, placed or written like the exact one; a note says so wherever it
// differs from the exact block.
void encode_smallest(const command_place& place, const format_descriptor& format,
                     const command& cmd, fit_test test, std::size_t n) {
  workspace& ws = place.st.ws;
  std::size_t size = 0;
  if (!pack_checked(place, format, format.shortest, cmd.file_name, n, ws.work_buffer, size)) {
    return;
  }
  // The exact encoder's block only for the comparison; a format whose shortest packer is its
  // exact encoder needs none.
  packing exact{codec_status::ok, size};
  bool same = format.shortest == format.encode;
  if (!same) {
    exact = pack_block(place.st, format.encode, n, ws.other_block);
    same =
        exact.ok() && exact.size == size && std::memcmp(ws.other_block, ws.work_buffer, size) == 0;
  }
  const placed_in where = place_block(place, cmd.limit, cmd.file_name, ws.work_buffer, size, test);
  if (same || where == placed_in::nowhere) return;
  const exact_size_text exact_text(exact);
  if (where == placed_in::rom) {
    place.note("placed the shortest block, 0x%zx bytes, in place of the exact one, %s", size,
               exact_text.text);
  } else {
    place.note("wrote the shortest block, 0x%zx bytes, to \"%s\" in place of the exact one, %s",
               size, side_file_name(cmd.file_name).text, exact_text.text);
  }
}

// The exact block where it fits; else the shortest block where that fits; else the shorter of
// the two to the side file. A note says so wherever the block is not the exact one.
void encode_fitting(const command_place& place, const format_descriptor& format, const command& cmd,
                    fit_test test, std::size_t n) {
  run_state& st = place.st;
  workspace& ws = st.ws;
  const packing exact = pack_block(st, format.encode, n, ws.work_buffer);
  if (!exact.ok() && exact.status != codec_status::packed_too_large) {
    report_refusal(place, format, cmd.file_name, n, exact.status);
    return;
  }
  if (exact.ok() && !block_decodes_back(st, format, n, ws.work_buffer, exact.size)) {
    place.error("packed block does not decode back to its input");
    return;
  }
  if (exact.ok() && (fits(test, place.packed_offset, cmd.limit, exact.size) ||
                     format.shortest == format.encode)) {
    place_block(place, cmd.limit, cmd.file_name, ws.work_buffer, exact.size, test);
    return;
  }
  const packing shortest = pack_block(st, format.shortest, n, ws.other_block);
  if (!shortest.ok()) {
    if (exact.ok()) {
      place_block(place, cmd.limit, cmd.file_name, ws.work_buffer, exact.size, test);
    } else {
      report_refusal(place, format, cmd.file_name, n, shortest.status);
    }
    return;
  }
  if (!block_decodes_back(st, format, n, ws.other_block, shortest.size)) {
    place.error("packed block does not decode back to its input");
    return;
  }
  // Neither fits: the shorter goes to the side file, the exact one on a tie.
  const bool shortest_fits = fits(test, place.packed_offset, cmd.limit, shortest.size);
  if (!shortest_fits && exact.ok() && exact.size <= shortest.size) {
    place_block(place, cmd.limit, cmd.file_name, ws.work_buffer, exact.size, test);
    return;
  }
  // work_buffer holds the block placed, as after any encode command.
  std::memcpy(ws.work_buffer, ws.other_block, shortest.size);
  const placed_in where =
      place_block(place, cmd.limit, cmd.file_name, ws.work_buffer, shortest.size, test);
  const exact_size_text exact_text(exact);
  if (where == placed_in::rom) {
    place.note("the exact block, %s, does not fit: placed the shortest one, 0x%zx bytes",
               exact_text.text, shortest.size);
  } else if (where == placed_in::side_file) {
    place.note(
        "neither block fits: wrote the shortest one, 0x%zx bytes, to \"%s\" in place of the exact "
        "one, %s",
        shortest.size, side_file_name(cmd.file_name).text, exact_text.text);
  }
}

}  // namespace

void run_decode(run_state& st, const keyword_entry& entry, const command& cmd) {
  const command_place place{st, entry.word, cmd.packed_offset};
  if (refuse_protected_output(place, "output file", cmd.file_name)) return;
  std::int64_t rom_length = 0;
  const int size_error = st.rom.size(rom_length);
  if (size_error != 0) {
    place.error("cannot read the ROM file: %s", error_text(size_error));
    return;
  }
  if (cmd.packed_offset >= rom_length) {
    place.error("packed_offset lies at or past the end of the ROM, which ends at %" PRIx64,
                static_cast<std::uint64_t>(rom_length));
    return;
  }
  workspace& ws = st.ws;
  // The decoder sees the bytes read and nothing behind them, whatever ran before.
  std::size_t got = 0;
  const int read_error = st.rom.read(cmd.packed_offset, ws.source_buffer, read_window_size, got);
  if (read_error != 0) {
    place.error("cannot read the ROM file: %s", error_text(read_error));
    return;
  }
  const format_descriptor& format = *entry.format;
  const decode_result result =
      format.decode(byte_view{ws.source_buffer, got}, byte_span{ws.work_buffer, max_block_size},
                    static_cast<std::int32_t>(cmd.unpacked_length), ws.history_ring());
  show_special_code_notice(result.special_codes);
  if (result.status == codec_status::reads_past_input && got < read_window_size) {
    place.error("the block runs past the end of the ROM at 0x%" PRIx64,
                static_cast<std::uint64_t>(rom_length));
    return;
  }
  if (result.status != codec_status::ok) {
    place.error("%s", decode_problem(result.status));
    return;
  }
  if (!write_whole_file(place, "output file", cmd.file_name, ws.work_buffer, result.produced)) {
    return;
  }
  const unsigned start = cmd.packed_offset;
  report_line(st.rep, "%x %x\n", start, static_cast<unsigned>(start + result.consumed));
  if (format.reports_data_end) {
    report_line(st.rep, "== %x %x\n", static_cast<unsigned>(start + result.consumed),
                static_cast<unsigned>(start + result.data_end));
  }
}

void run_encode(run_state& st, const keyword_entry& entry, const command& cmd) {
  run_encode_with(st, entry, *entry.format, cmd);
}

void run_encode_with(run_state& st, const keyword_entry& entry, const format_descriptor& format,
                     const command& cmd) {
  const command_place place{st, entry.word, cmd.packed_offset};
  std::size_t n = 0;
  if (!load_input(place, cmd.file_name, n)) return;
  // The packers below read the input as loaded, so they may share their tables.
  const held_input held(st.ws, n);
  switch (st.mode) {
    case pack_mode::exact: {
      std::size_t size = 0;
      if (!pack_checked(place, format, format.encode, cmd.file_name, n, st.ws.work_buffer, size)) {
        return;
      }
      place_block(place, cmd.limit, cmd.file_name, st.ws.work_buffer, size, entry.fit);
      return;
    }
    case pack_mode::smallest:
      encode_smallest(place, format, cmd, entry.fit, n);
      return;
    case pack_mode::fit:
      encode_fitting(place, format, cmd, entry.fit, n);
      return;
  }
}

void run_pack(run_state& st, const keyword_entry& entry, encode_function packer,
              const char* input_name, const char* output_name) {
  const command_place place{st, entry.word, 0, false};
  if (refuse_protected_output(place, "output file", output_name)) return;
  std::size_t n = 0;
  if (!load_input(place, input_name, n)) return;
  const held_input held(st.ws, n);
  const format_descriptor& format = *entry.format;
  workspace& ws = st.ws;
  std::size_t size = 0;
  if (!pack_checked(place, format, packer, input_name, n, ws.work_buffer, size)) return;
  if (!write_whole_file(place, "output file", output_name, ws.work_buffer, size)) return;
  report_line(st.rep, "%zx\n", size);
  if (packer == format.encode) return;
  const packing exact = pack_block(st, format.encode, n, ws.other_block);
  if (exact.ok() && exact.size == size && std::memcmp(ws.other_block, ws.work_buffer, size) == 0) {
    return;
  }
  place.note("wrote the shortest block, 0x%zx bytes, in place of the exact one, %s", size,
             exact_size_text(exact).text);
}

void run_insert(run_state& st, const keyword_entry& entry, const command& cmd) {
  const command_place place{st, entry.word, cmd.packed_offset};
  std::size_t n = 0;
  if (!load_input(place, cmd.file_name, n)) return;
  std::memcpy(st.ws.work_buffer, st.ws.source_buffer, n);
  place_block(place, cmd.limit, cmd.file_name, st.ws.work_buffer, n, entry.fit);
}

void command_runner::run(const command& cmd) {
  const keyword_entry& entry = keyword_table()[cmd.keyword];
  switch (entry.kind) {
    case command_kind::decode:
      run_decode(st_, entry, cmd);
      break;
    case command_kind::encode:
      run_encode(st_, entry, cmd);
      break;
    case command_kind::insert:
      run_insert(st_, entry, cmd);
      break;
    case command_kind::scan:
      run_scan(st_);
      break;
  }
}

}  // namespace romcodec

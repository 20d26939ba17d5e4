#include "frames.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace romcodec {
namespace {

// The side-file name is the input file name with this appended.
constexpr const char side_file_suffix[] = ".enc";
// The longest input file name of an encoding command, so that its side-file name fits.
constexpr std::size_t max_input_name_length = 251;
// The notice of each gyruss 0x7F code.
constexpr const char gyruss_caption[] = "Uh oh";
constexpr const char gyruss_text[] = "Problem - 7f vram ptr code detected";

// The keyword and packed_offset that prefix every error line of one command.
struct command_place {
  run_state& st;
  const char* keyword;
  std::uint32_t packed_offset;
};

#define COMMAND_ERROR(place, ...) \
  report_error((place).st.rep, (place).keyword, &(place).packed_offset, __VA_ARGS__)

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

// True when `path` names the ROM or the script, which opening it for writing would empty.
bool refuse_protected_output(const command_place& place, const char* what, const char* path) {
  const file_identity id = identity_of_path(path);
  const char* which = same_file(id, place.st.rom_identity)      ? "ROM"
                      : same_file(id, place.st.script_identity) ? "script"
                                                                : nullptr;
  if (which == nullptr) return false;
  COMMAND_ERROR(place, "%s \"%s\" is the %s file itself; it is not written", what, path, which);
  return true;
}

// Writes `count` bytes to a new file; reports and returns false on any failure.
bool write_whole_file(const command_place& place, const char* what, const char* path,
                      const byte* data, std::size_t count) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    COMMAND_ERROR(place, "cannot open %s \"%s\": %s", what, path, std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(data, 1, count, file) == count;
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    COMMAND_ERROR(place, "cannot write %s \"%s\": %s", what, path,
                  std::strerror(written ? errno : write_errno));
    return false;
  }
  return true;
}

// Encode frame steps 1 to 3: the input file's bytes into source_buffer. Returns false after
// reporting when the file cannot be read or holds more than the buffer.
bool load_input(const command_place& place, const char* path, std::size_t& n) {
  if (std::strlen(path) > max_input_name_length) {
    COMMAND_ERROR(place, "input file name \"%.40s...\" is longer than %zu characters", path,
                  max_input_name_length);
    return false;
  }
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    COMMAND_ERROR(place, "cannot open input file \"%s\": %s", path, std::strerror(errno));
    return false;
  }
  byte* buffer = place.st.ws.source_buffer;
  n = std::fread(buffer, 1, max_block_size, file);
  // One byte more tells a file that the buffer holds whole from one it would cut.
  const bool longer = n == max_block_size && std::fgetc(file) != EOF;
  const bool failed = std::ferror(file) != 0;
  const int read_errno = errno;
  std::fclose(file);
  if (failed) {
    COMMAND_ERROR(place, "cannot read input file \"%s\": %s", path, std::strerror(read_errno));
    return false;
  }
  if (longer) {
    COMMAND_ERROR(place, "input \"%s\" is longer than 65,536 bytes", path);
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

// Writes the packed block over the ROM at packed_offset and makes sure it reached the file.
bool write_to_rom(const command_place& place, const byte* data, std::size_t count) {
  std::FILE* rom = place.st.rom_file;
  if (!seek_absolute(rom, place.packed_offset) || std::fwrite(data, 1, count, rom) != count ||
      std::fflush(rom) != 0) {
    COMMAND_ERROR(place, "cannot write the ROM file: %s", std::strerror(errno));
    return false;
  }
  return true;
}

// The placement step: the fit test, then the ROM or the side file.
void place_block(const command_place& place, std::uint32_t limit, const char* input_name,
                 std::size_t packed_size, fit_test test) {
  run_state& st = place.st;
  const byte* block = st.ws.work_buffer;
  const unsigned start = place.packed_offset;
  const unsigned end = static_cast<unsigned>(place.packed_offset + packed_size);
  if (fits(test, place.packed_offset, limit, packed_size)) {
    if (!write_to_rom(place, block, packed_size)) return;
    std::fprintf(st.rep.out, "%s: %x ==> %x || %x\n", input_name, start, end, limit);
    return;
  }
  st.rep.error_flag = true;
  char side_name[max_input_name_length + sizeof side_file_suffix];
  std::snprintf(side_name, sizeof side_name, "%s%s", input_name, side_file_suffix);
  if (refuse_protected_output(place, "side file", side_name)) return;
  if (!write_whole_file(place, "side file", side_name, block, packed_size)) return;
  std::fprintf(st.rep.out, "%s: %x ==> %x || %x  [Overflow! Manually insert data and remap ptr]\n",
               input_name, start, end, limit);
}

// Decodes the packed block again, bounded by its own size, into the check buffer and its
// own ring, and compares the result with the input that is still in source_buffer.
bool block_decodes_back(run_state& st, const format_descriptor& format, std::size_t n,
                        std::size_t packed_size) {
  workspace& ws = st.ws;
  return decodes_back(format, byte_view{ws.work_buffer, packed_size},
                      byte_view{ws.source_buffer, n},
                      decode_check_buffers{byte_span{ws.check_buffer, max_block_size},
                                           byte_span{ws.check_history, history_buffer_size}});
}

}  // namespace

void run_decode(run_state& st, const keyword_entry& entry, const command& cmd) {
  const command_place place{st, entry.word, cmd.packed_offset};
  if (refuse_protected_output(place, "output file", cmd.file_name)) return;
  const std::int64_t rom_length = stream_length(st.rom_file);
  if (rom_length >= 0 && cmd.packed_offset >= rom_length) {
    COMMAND_ERROR(place, "packed_offset lies at or past the end of the ROM, which ends at %" PRIx64,
                  static_cast<std::uint64_t>(rom_length));
    return;
  }
  workspace& ws = st.ws;
  // Where the ROM ends within the window, the rest keeps what an earlier command left.
  if (!seek_absolute(st.rom_file, cmd.packed_offset)) {
    COMMAND_ERROR(place, "cannot read the ROM file: %s", std::strerror(errno));
    return;
  }
  std::fread(ws.source_buffer, 1, read_window_size, st.rom_file);
  if (std::ferror(st.rom_file)) {
    COMMAND_ERROR(place, "cannot read the ROM file: %s", std::strerror(errno));
    std::clearerr(st.rom_file);
    return;
  }
  const format_descriptor& format = *entry.format;
  const decode_result result = format.decode(byte_view{ws.source_buffer, read_window_size},
                                             byte_span{ws.work_buffer, max_block_size},
                                             static_cast<std::int32_t>(cmd.unpacked_length),
                                             byte_span{ws.history_window, history_buffer_size});
  for (std::size_t i = 0; i < result.special_codes; ++i)
    show_notice(gyruss_caption, gyruss_text);
  if (result.status != codec_status::ok) {
    COMMAND_ERROR(place, "%s", decode_problem(result.status));
    return;
  }
  if (!write_whole_file(place, "output file", cmd.file_name, ws.work_buffer, result.produced)) {
    return;
  }
  const unsigned start = cmd.packed_offset;
  std::fprintf(st.rep.out, "%x %x\n", start, static_cast<unsigned>(start + result.consumed));
  if (format.reports_data_end) {
    std::fprintf(st.rep.out, "== %x %x\n", static_cast<unsigned>(start + result.consumed),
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
  workspace& ws = st.ws;
  const encode_result result =
      format.encode(byte_view{ws.source_buffer, n}, byte_span{ws.work_buffer, max_block_size},
                    byte_span{ws.history_window, history_buffer_size}, ws.scratch());
  if (result.status != codec_status::ok) {
    const char* refusal = refusal_text(format, result.status);
    if (refusal != nullptr) {
      COMMAND_ERROR(place, "input \"%s\" has %zu bytes; %s", cmd.file_name, n, refusal);
    } else {
      COMMAND_ERROR(place, "input \"%s\" packs to more than 65,536 bytes", cmd.file_name);
    }
    return;
  }
  if (!block_decodes_back(st, format, n, result.packed_size)) {
    COMMAND_ERROR(place, "packed block does not decode back to its input");
    return;
  }
  place_block(place, cmd.limit, cmd.file_name, result.packed_size, entry.fit);
}

void run_insert(run_state& st, const keyword_entry& entry, const command& cmd) {
  const command_place place{st, entry.word, cmd.packed_offset};
  std::size_t n = 0;
  if (!load_input(place, cmd.file_name, n)) return;
  std::memcpy(st.ws.work_buffer, st.ws.source_buffer, n);
  place_block(place, cmd.limit, cmd.file_name, n, entry.fit);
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

// Byte run-length formats: rampart and gyruss op streams ended by FF, and pipedream's one run.
#include <cstring>

#include "byte_writer.h"
#include "codecs.h"
#include "decode_failure.h"
#include "packer_forms.h"

namespace romcodec {
namespace {

constexpr byte end_op = 0xFF;
// Op bytes below this are runs (count, fill byte); from it on, literals of b - 0x80 bytes.
constexpr byte literal_base = 0x80;
// rampart reads 0x7F as a plain run; gyruss reads it as a code followed by three bytes.
constexpr byte gyruss_special_op = 0x7F;
constexpr std::size_t gyruss_special_skip = 3;
// rampart reads the literal op 0x80 as 256 bytes; gyruss reads it as empty.
constexpr std::size_t rampart_literal_80_length = 256;

// Longest literal the encoders write (op FE); runs start at 3 equal bytes. rampart writes runs
// of up to 127; gyruss stops at 126, since it reads 0x7F as its code.
constexpr std::size_t max_encoded_literal = run_forms::max_literal;
constexpr std::size_t min_encoded_run = run_forms::min_run;
using run_forms::gyruss_max_run;
using run_forms::rampart_max_run;

constexpr std::size_t pipedream_block_size = 2;
// A pipedream count above this yields nothing: its first lowered value has bit 7 set.
constexpr byte pipedream_max_count = 0x80;

enum class run_dialect { rampart, gyruss };

// Unpacks a rampart or gyruss stream up to its FF. Never reads outside src nor writes outside
// dst; every op consumes at least one byte, so the loop ends within src.size ops.
decode_result decode_run_stream(byte_view src, byte_span dst, run_dialect dialect) {
  std::size_t r = 0;
  std::size_t produced = 0;
  std::size_t special_codes = 0;
  // The packer writes runs of 3 up to its longest and literals of 1 to 126, nothing else.
  const std::size_t longest_run =
      dialect == run_dialect::rampart ? rampart_max_run : gyruss_max_run;
  bool packer_forms = true;
  for (;;) {
    if (r >= src.size) {
      return decode_failure(codec_status::reads_past_input, produced, r, special_codes);
    }
    const byte b = src.data[r++];
    if (b == end_op) break;
    if (dialect == run_dialect::gyruss && b == gyruss_special_op) {
      ++special_codes;
      if (gyruss_special_skip > src.size - r) {
        return decode_failure(codec_status::reads_past_input, produced, r, special_codes);
      }
      r += gyruss_special_skip;
      packer_forms = false;
      continue;
    }
    if (b >= literal_base) {
      const std::size_t length = (dialect == run_dialect::rampart && b == literal_base)
                                     ? rampart_literal_80_length
                                     : static_cast<std::size_t>(b - literal_base);
      if (length > src.size - r) {
        return decode_failure(codec_status::reads_past_input, produced, r, special_codes);
      }
      if (length > dst.size - produced) {
        return decode_failure(codec_status::output_overflow, produced, r, special_codes);
      }
      std::memcpy(dst.data + produced, src.data + r, length);
      produced += length;
      r += length;
      if (b == literal_base) packer_forms = false;
      continue;
    }
    if (r >= src.size) {
      return decode_failure(codec_status::reads_past_input, produced, r, special_codes);
    }
    const byte fill = src.data[r++];
    if (b > dst.size - produced) {
      return decode_failure(codec_status::output_overflow, produced, r, special_codes);
    }
    std::memset(dst.data + produced, fill, b);
    produced += b;
    if (b < min_encoded_run || b > longest_run) packer_forms = false;
  }
  decode_result result{codec_status::ok, produced, r, 0, special_codes};
  result.packer_forms = packer_forms;
  result.header_agrees = true;
  return result;
}

// Greedy run-length packing shared by both encoders: a run wherever at least three equal
// bytes start, cut at max_run, else a literal cut at 126 bytes. Linear in n; never writes
// outside dst.
encode_result encode_run_stream(byte_view in, byte_span dst, std::size_t max_run) {
  byte_writer out(dst);
  literal_run<literal_base + 1, max_encoded_literal> literal;
  std::size_t p = 0;
  while (p < in.size) {
    const byte value = in.data[p];
    const std::size_t limit = in.size - p < max_run ? in.size - p : max_run;
    std::size_t run = 1;
    while (run < limit && in.data[p + run] == value)
      ++run;
    // A run costs two bytes, so it pays from three equal bytes on; two stay in the literal.
    if (run >= min_encoded_run) {
      literal.flush(in, p, out);
      out.put(static_cast<byte>(run));
      out.put(value);
      p += run;
      continue;
    }
    literal.add(in, p, out);
    ++p;
  }
  literal.flush(in, p, out);
  out.put(end_op);
  if (out.overflowed()) return encode_result{codec_status::packed_too_large, 0};
  return encode_result{codec_status::ok, out.size};
}

}  // namespace

// consumed counts the FF; an 0x80 op is a 256-byte literal.
decode_result decode_rampart(byte_view src, byte_span dst) {
  return decode_run_stream(src, dst, run_dialect::rampart);
}

// consumed counts the FF and the three bytes skipped after each 0x7F code, which
// special_codes counts; an 0x80 op is empty.
decode_result decode_gyruss(byte_view src, byte_span dst) {
  return decode_run_stream(src, dst, run_dialect::gyruss);
}

// A fill byte and a count: 0 to 0x80 copies, nothing above. consumed is always 2.
decode_result decode_pipedream(byte_view src, byte_span dst) {
  if (src.size < pipedream_block_size) {
    return decode_failure(codec_status::reads_past_input, 0, src.size);
  }
  const byte fill = src.data[0];
  const byte count = src.data[1];
  const std::size_t length = count <= pipedream_max_count ? count : 0;
  if (length > dst.size) {
    return decode_failure(codec_status::output_overflow, 0, pipedream_block_size);
  }
  std::memset(dst.data, fill, length);
  decode_result result{codec_status::ok, length, pipedream_block_size, 0, 0};
  // No packer exists; every run the format holds is taken as one it might write.
  result.packer_forms = length > 0;
  result.header_agrees = true;
  return result;
}

// Runs of up to 127 bytes.
encode_result encode_rampart(byte_view in, byte_span dst) {
  return encode_run_stream(in, dst, rampart_max_run);
}

// Runs of up to 126 bytes, so that decode_gyruss never meets its 0x7F code.
encode_result encode_gyruss(byte_view in, byte_span dst) {
  return encode_run_stream(in, dst, gyruss_max_run);
}

}  // namespace romcodec

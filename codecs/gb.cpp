// gb format: a big-endian count of op-stream bytes, then literals and short-distance copies.
#include <cstring>

#include "byte_writer.h"
#include "codecs.h"
#include "decode_failure.h"
#include "gb_match.h"

namespace romcodec {
namespace {

constexpr std::size_t header_size = 2;
// Op bytes below this are literals of b bytes; from it on, copies of b - 0x80 bytes.
constexpr byte copy_base = 0x80;
using gb_forms::max_literal;
// The empty literal that closes every block the encoder writes.
constexpr byte end_op = 0x00;

// Writes a block's ops; both encoders make their choices and hand them here.
class gb_block_writer {
 public:
  gb_block_writer(byte_view in, byte_span dst) : in_(in), out_(dst) {
    out_.put(0);
    out_.put(0);
  }

  void add_literal_byte(std::size_t p) { literal_.add(in_, p, out_); }

  // in[p] to in[p + count - 1] as literal bytes.
  void add_literal_bytes(std::size_t p, std::size_t count) {
    literal_.add_many(in_, p, count, out_);
  }

  void add_copy(std::size_t p, const gb_match& match) {
    literal_.flush(in_, p, out_);
    out_.put(static_cast<byte>(copy_base + match.length));
    out_.put(static_cast<byte>(p - match.position));
  }

  // Closes the block with the empty literal and a header that counts the bytes after it.
  encode_result finish() {
    literal_.flush(in_, in_.size, out_);
    out_.put(end_op);
    if (out_.overflowed()) return encode_result{codec_status::packed_too_large, 0};
    // At most max_block_size - 2, so it always fits the 16-bit header.
    const std::size_t count = out_.size - header_size;
    out_.patch(0, static_cast<byte>(count >> 8));
    out_.patch(1, static_cast<byte>(count & 0xFF));
    return encode_result{codec_status::ok, out_.size};
  }

 private:
  byte_view in_;
  byte_writer out_;
  literal_run<1, max_literal> literal_;
};

// The copy at p is taken unless the look-ahead finds a strictly longer one at p + 1: on a tie
// the copy starts earlier, which is never worse.
bool take_copy(const gb_match& here, const gb_match& ahead) {
  return here.length >= gb_min_copy && ahead.length <= here.length;
}

// The plain search: every position from 255 back in increasing order, a strictly longer match
// replaces the best, and the search ends at the first one that reaches 127.
gb_match plain_search(byte_view in, std::size_t x) {
  gb_match best{0, 0};
  if (x >= in.size) return best;
  const std::size_t from = x > gb_max_distance ? x - gb_max_distance : 0;
  for (std::size_t j = from; j < x; ++j) {
    std::size_t k = 0;
    while (x + k < in.size && k < gb_max_copy && in.data[j + k] == in.data[x + k])
      ++k;
    // Strictly longer: among equals the first, farthest back, stays.
    if (k > best.length) {
      best = gb_match{k, j};
      if (k == gb_max_copy) break;
    }
  }
  return best;
}

}  // namespace

// The header counts the op-stream bytes that the decoder is to consume; it always finishes
// the op it has begun, so a literal may run past the count. Never reads outside src nor writes
// outside dst; every op consumes at least one byte, so the loop ends within src.size ops.
decode_result decode_gb(byte_view src, byte_span dst) {
  if (src.size < header_size) return decode_failure(codec_status::reads_past_input, 0, src.size);
  const long count = static_cast<long>(src.data[0]) << 8 | src.data[1];
  long countdown = count;
  std::size_t r = header_size;
  std::size_t produced = 0;
  // The packer writes literals of 1 to 127 and copies of 2 to 127 bytes from 1 to 255 back,
  // then one empty literal as the block's last op: every op but the last is such a one, and
  // the last is the empty literal.
  bool earlier_ops_written = true;
  bool have_op = false;
  bool last_op_written = false;
  byte last_op = 0;
  while (--countdown >= 0) {
    if (r >= src.size) return decode_failure(codec_status::reads_past_input, produced, r);
    const byte b = src.data[r];
    if (have_op) earlier_ops_written = earlier_ops_written && last_op_written;
    have_op = true;
    last_op = b;
    if (b < copy_base) {
      last_op_written = b > 0;
      ++r;
      if (b > src.size - r) return decode_failure(codec_status::reads_past_input, produced, r);
      if (b > dst.size - produced) {
        return decode_failure(codec_status::output_overflow, produced, r);
      }
      std::memcpy(dst.data + produced, src.data + r, b);
      produced += b;
      r += b;
      countdown -= b;
      continue;
    }
    if (src.size - r < 2) return decode_failure(codec_status::reads_past_input, produced, r);
    const std::size_t length = b - copy_base;
    const std::size_t distance = src.data[r + 1];
    last_op_written = length >= gb_min_copy && distance >= 1;
    r += 2;
    countdown -= 1;
    if (length > dst.size - produced) {
      return decode_failure(codec_status::output_overflow, produced, r);
    }
    // A copy of nothing reads nothing, wherever it points.
    if (length > 0 && distance > produced) {
      return decode_failure(codec_status::copy_before_start, produced, r);
    }
    // Front to back, one byte at a time: a short distance repeats the last bytes, and
    // distance 0 keeps what dst already holds there.
    for (std::size_t k = 0; k < length; ++k, ++produced)
      dst.data[produced] = dst.data[produced - distance];
  }
  decode_result result{codec_status::ok, produced, r, 0, 0};
  result.packer_forms = have_op && earlier_ops_written && last_op == end_op;
  result.header_agrees = r - header_size == static_cast<std::size_t>(count);
  return result;
}

// The plain search at p and at p + 1 on every pass. Input longer than a block is refused, as
// encode_gb refuses it. Never writes outside dst.
encode_result encode_gb_reference(byte_view in, byte_span dst) {
  if (in.size > max_block_size) return encode_result{codec_status::packed_too_large, 0};
  gb_block_writer block(in, dst);
  std::size_t p = 0;
  while (p < in.size) {
    const gb_match here = plain_search(in, p);
    const gb_match ahead = plain_search(in, p + 1);
    if (take_copy(here, ahead)) {
      block.add_copy(p, here);
      p += here.length;
    } else {
      block.add_literal_byte(p);
      ++p;
    }
  }
  return block.finish();
}

// The same choices as encode_gb_reference, from the indexed search; a look-ahead is reused
// as the next pass's search when the byte goes to the literal. Never writes outside dst.
encode_result encode_gb(byte_view in, byte_span dst, search_scratch& scratch) {
  // The tables index positions of one block at most.
  if (in.size > max_block_size) return encode_result{codec_status::packed_too_large, 0};
  gb_match_finder finder(in, gb_tables_of(scratch));
  gb_block_writer block(in, dst);
  std::size_t p = 0;
  gb_match here = finder.find(0);
  while (p < in.size) {
    if (here.length < gb_min_copy && finder.met_empty_queue()) {
      // No copy here: p is a literal, and so is every position after it that has no match.
      const std::size_t quiet = finder.unmatched_from(p + 1);
      block.add_literal_bytes(p, quiet + 1);
      p += quiet + 1;
      here = finder.find(p);
      continue;
    }
    const gb_match ahead = finder.find(p + 1);
    if (take_copy(here, ahead)) {
      block.add_copy(p, here);
      p += here.length;
      here = finder.find(p);
    } else {
      block.add_literal_byte(p);
      ++p;
      here = ahead;
    }
  }
  return block.finish();
}

}  // namespace romcodec

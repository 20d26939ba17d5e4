// The generic format: a stream of ops ended by a 00 byte. Literal runs, runs of one byte,
// runs of a repeated pattern of 16-bit words, and copies of earlier output addressed by
// absolute position.
//
// The encoder is one greedy loop over two searches: the plain exhaustive one, kept as the
// reference that tests compare against, and the fast one of generic_match.h (scan, hash
// chains, suffix index), which makes the same choices.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "byte_writer.h"
#include "codecs.h"
#include "decode_failure.h"
#include "generic_match.h"
#include "packer_forms.h"

namespace romcodec {
namespace {

// Op bytes. Below 0x80 an op byte is the end or a literal run of that many bytes; from 0x80
// on it holds a kind in bits 6-2 and bits 9-8 of a 10-bit count in bits 1-0.
constexpr byte end_op = 0x00;
constexpr byte first_counted_op = 0x80;
constexpr byte byte_run_op = 0x80;
constexpr byte pair_pattern_op = 0x84;
constexpr byte quad_pattern_op = 0x88;
constexpr byte copy_op = 0xFC;
constexpr unsigned copy_kind = 31;
constexpr unsigned byte_run_kind = 0;

// Limits of the ops as the encoder emits them; the count is also the longest copy searched.
constexpr std::size_t max_literal_run = generic_forms::max_literal;
using generic_forms::max_count;

// Bytes that follow the op byte of each counted op (a pattern adds its pattern bytes).
constexpr std::size_t copy_operands = 3;
constexpr std::size_t byte_run_operands = 2;
constexpr std::size_t pattern_count_operands = 1;

// Thresholds of the greedy choice: a candidate is taken only above them.
constexpr std::size_t copy_threshold = 4;          // at least 5 bytes
constexpr std::size_t byte_run_threshold = 3;      // at least 4 bytes
constexpr std::size_t pair_pattern_threshold = 4;  // at least 5 repeats
constexpr std::size_t quad_pattern_threshold = 6;  // at least 7 repeats

// ---------------------------------------------------------------------------------------
// The greedy encoder, shared by both searches.

// The five candidates of one step; lengths are in bytes, repeats in pattern units.
struct step_candidates {
  generic_match here;     // the longest copy for pos: its length and start
  std::size_t next_copy;  // the longest copy for pos + 1: only decides whether pos is a literal
  std::size_t run;        // the byte run at pos, in bytes
  std::size_t pairs;      // the 2-byte pattern run at pos, in repeats
  std::size_t quads;      // the 4-byte pattern run at pos, in repeats
};

enum class step_choice { literal, copy, byte_run, pair_pattern, quad_pattern };

step_choice choose(const step_candidates& c) {
  std::size_t best = 0;
  step_choice winner = step_choice::literal;
  // First in order: the copy here needs only its threshold.
  if (c.here.length > copy_threshold && c.here.length > best) {
    winner = step_choice::copy;
    best = c.here.length;
  }
  // Strictly longer than the copy here: on a tie the copy that is ready now goes out.
  if (c.next_copy > copy_threshold && c.next_copy > best) {
    winner = step_choice::literal;
    best = c.next_copy;
  }
  // A tie with either copy keeps the copy, which comes earlier in order.
  if (c.run > byte_run_threshold && c.run > best) {
    winner = step_choice::byte_run;
    best = c.run;
  }
  // A tie with a copy or a byte run keeps the earlier candidate.
  if (c.pairs > pair_pattern_threshold && 2 * c.pairs > best) {
    winner = step_choice::pair_pattern;
    best = 2 * c.pairs;
  }
  // Last in order: it wins only by covering strictly more than every other candidate.
  if (c.quads > quad_pattern_threshold && 4 * c.quads > best) {
    winner = step_choice::quad_pattern;
  }
  return winner;
}

void put_counted_op(byte_writer& out, byte op, std::size_t count) {
  out.put(static_cast<byte>(op | (count >> 8)));
  out.put(static_cast<byte>(count & 0xFF));
}

// Emits the step's winner and returns the bytes it covers.
std::size_t emit_winner(byte_writer& out, const byte* s, std::size_t pos, step_choice winner,
                        const step_candidates& c) {
  switch (winner) {
    case step_choice::copy:
      put_counted_op(out, copy_op, c.here.length);
      out.put(static_cast<byte>(c.here.start & 0xFF));
      out.put(static_cast<byte>(c.here.start >> 8));
      return c.here.length;
    case step_choice::byte_run:
      put_counted_op(out, byte_run_op, c.run);
      out.put(s[pos]);
      return c.run;
    case step_choice::pair_pattern:
      put_counted_op(out, pair_pattern_op, c.pairs);
      out.put_bytes(s + pos, 2);
      return 2 * c.pairs;
    case step_choice::quad_pattern:
      put_counted_op(out, quad_pattern_op, c.quads);
      out.put_bytes(s + pos, 4);
      return 4 * c.quads;
    case step_choice::literal:
      break;
  }
  return 0;
}

// The greedy loop. `search` supplies the candidates of each step:
//   copy_here(pos)            the longest copy for pos, its length and start (0 when pos = 0)
//   copy_next(pos, here)      the length of the longest copy for pos + 1, or any value that
//                             cannot beat `here` when it cannot matter
//   run(pos), pairs(pos), quads(pos)   the byte run in bytes, the 2- and 4-byte pattern
//                             runs in repeats
//   plain_literals(pos)       how many steps from pos on are sure to make literals (no
//                             candidate passing its threshold); 0 when it cannot tell
// Never writes outside dst; a block that would not fit is reported, not written.
template <class search_type>
encode_result encode_greedy(byte_view in, byte_span dst, search_type& search) {
  const byte* s = in.data;
  const std::size_t n = in.size;
  // Copy positions are 16 bits and the decoder's output holds one block.
  if (n > max_block_size) return encode_result{codec_status::packed_too_large, 0};
  byte_writer out(dst);
  // The literal run waiting to go out before the next counted op.
  literal_run<1, max_literal_run> pending;
  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t plain = search.plain_literals(pos);
    if (plain > 0) {
      pending.add_many(in, pos, plain, out);
      pos += plain;
      continue;
    }
    step_candidates c;
    c.here = search.copy_here(pos);
    c.next_copy = search.copy_next(pos, c.here);
    c.run = search.run(pos);
    c.pairs = search.pairs(pos);
    c.quads = search.quads(pos);
    const step_choice winner = choose(c);
    if (winner == step_choice::literal) {
      pending.add(in, pos, out);
      ++pos;
      continue;
    }
    pending.flush(in, pos, out);
    pos += emit_winner(out, s, pos, winner, c);
  }
  pending.flush(in, n, out);
  out.put(end_op);
  if (out.overflowed()) return encode_result{codec_status::packed_too_large, 0};
  return encode_result{codec_status::ok, out.size};
}

// ---------------------------------------------------------------------------------------
// The plain search: every earlier start for each copy, every scan from scratch.

// The longest copy for position q over the starts 0 .. q - 1, the lowest start among equal
// lengths, at most 1023 bytes and never past the end of the input.
generic_match longest_copy_exhaustive(const byte* s, std::size_t n, std::size_t q) {
  generic_match best{0, 0};
  for (std::size_t t = 0; t < q; ++t) {
    std::size_t m = 0;
    while (q + m < n && s[t + m] == s[q + m]) {
      ++m;
      if (m == max_count) break;
    }
    // Strictly longer only: among equal lengths the lowest start stays.
    if (m > best.length) best = make_generic_match(m, t);
    if (best.length == max_count) break;
  }
  return best;
}

struct plain_search {
  const byte* s;
  std::size_t n;

  generic_match copy_here(std::size_t pos) const { return longest_copy_exhaustive(s, n, pos); }

  // Every step is searched in full.
  std::size_t plain_literals(std::size_t) const { return 0; }

  std::size_t copy_next(std::size_t pos, const generic_match&) const {
    return pos + 1 < n ? longest_copy_exhaustive(s, n, pos + 1).length : 0;
  }

  // The last input byte is never part of a byte run: the bound is n - 1.
  std::size_t run(std::size_t pos) const {
    std::size_t r = 1;
    for (std::size_t j = pos + 1; j + 1 < n && s[j - 1] == s[j] && r < max_count; ++j) {
      ++r;
    }
    return r;
  }

  std::size_t pairs(std::size_t pos) const {
    std::size_t p = 1;
    for (std::size_t j = pos + 2; j + 2 < n && p < max_count; j += 2) {
      if (s[j - 2] != s[j] || s[j - 1] != s[j + 1]) break;
      ++p;
    }
    return p;
  }

  std::size_t quads(std::size_t pos) const {
    std::size_t p = 1;
    for (std::size_t j = pos + 4; j + 4 < n && p < max_count; j += 4) {
      if (s[j - 4] != s[j] || s[j - 3] != s[j + 1] || s[j - 2] != s[j + 2] ||
          s[j - 1] != s[j + 3]) {
        break;
      }
      ++p;
    }
    return p;
  }
};

// ---------------------------------------------------------------------------------------
// The fast search: the indexed match finder, and scans that remember where they stopped.

// The first position at or after a start where a property of single positions fails; the
// property must fail at n, the end of the input. Positions from `from_` up to `reach_` are
// known to hold it, and `failed_` says that it fails at `reach_` itself. The encoder's
// positions only grow, so each position is tested at most once per encode.
template <class property>
class failure_scan {
 public:
  explicit failure_scan(property holds) : holds_(holds) {}

  // The first position in [start, need_end) where the property fails, or need_end when it
  // holds on all of them.
  std::size_t first_failure(std::size_t start, std::size_t need_end) {
    if (start > reach_ || start < from_) {
      from_ = reach_ = start;
      failed_ = false;
    }
    while (!failed_ && reach_ < need_end) {
      if (!holds_(reach_)) {
        failed_ = true;
        break;
      }
      ++reach_;
    }
    return reach_ < need_end ? reach_ : need_end;
  }

 private:
  property holds_;
  std::size_t from_ = 0;
  std::size_t reach_ = 0;
  bool failed_ = false;
};

// s[x] equals the byte `distance` before it; false past the end of the input.
struct repeats_at {
  const byte* s;
  std::size_t n;
  std::size_t distance;
  bool operator()(std::size_t x) const { return x < n && s[x - distance] == s[x]; }
};

class fast_search {
  static constexpr std::size_t pair_distance = 2;
  static constexpr std::size_t quad_distance = 4;

 public:
  fast_search(byte_view in, generic_match_tables& tables, generic_search_mode mode)
      : s_(in.data),
        n_(in.size),
        finder_(tables, in, mode),
        same_(repeats_at{in.data, in.size, 1}),
        pair_(repeats_at{in.data, in.size, 2}),
        quad_(repeats_at{in.data, in.size, 4}) {}

  generic_match copy_here(std::size_t pos) { return finder_.longest(pos); }

  // The copy for pos + 1 cannot beat a copy here that is already as long as any copy for
  // pos + 1 can be.
  std::size_t copy_next(std::size_t pos, const generic_match& here) {
    if (pos + 1 >= n_) return 0;
    const std::size_t cap = std::min(max_count, n_ - pos - 1);
    if (here.length > copy_threshold && here.length >= cap) return 0;
    return finder_.longest(pos + 1).length;
  }

  // Steps that are sure to make literals: no copy here or for the next byte (as the finder
  // can tell at once), and no run or pattern. A byte run of 4 or more and a 2-byte pattern
  // repeat the first two bytes 2 further on, a 4-byte pattern repeats them 4 further on; where
  // neither holds, each of those scans stops at its first tests. The copy here of each step
  // after the first is the copy for the next byte of the step before. The last bytes are left
  // to full steps, whose scans also check the bounds.
  std::size_t plain_literals(std::size_t pos) const {
    if (!finder_.surely_none(pos)) return 0;
    std::size_t p = pos;
    while (p + quad_distance + 1 < n_ && !repeats_two_bytes(p, pair_distance) &&
           !repeats_two_bytes(p, quad_distance) && finder_.surely_none(p + 1)) {
      ++p;
    }
    return p - pos;
  }

  // Whether s[p] and s[p + 1] come again `distance` further on.
  bool repeats_two_bytes(std::size_t p, std::size_t distance) const {
    return s_[p] == s_[p + distance] && s_[p + 1] == s_[p + 1 + distance];
  }

  // The run: 1 + the positions j = pos + 1 .. n - 2 in a row with s[j - 1] = s[j], at most
  // 1023.
  std::size_t run(std::size_t pos) {
    const std::size_t first = pos + 1;
    const std::size_t stop = std::min(same_.first_failure(first, pos + max_count), bound(1));
    return 1 + (stop > first ? stop - first : 0);
  }

  // The scan at j = pos + 2k passes while s[x - 2] = s[x] for every x up to j + 1 and
  // j < n - 2; the repeats are 1 + the number of such k, at most 1023.
  std::size_t pairs(std::size_t pos) {
    const std::size_t fail = pair_.first_failure(pos + 2, pos + 2 * max_count);
    return 1 + passes(pos, std::min(bound(2), fail - 1), 2);
  }

  // As pairs with period 4: j = pos + 4k passes while s[x - 4] = s[x] up to j + 3, j < n - 4.
  std::size_t quads(std::size_t pos) {
    const std::size_t fail = quad_.first_failure(pos + 4, pos + 4 * max_count);
    return 1 + passes(pos, std::min(bound(4), fail - 3), 4);
  }

 private:
  // The scans of period d look at j < n - d only.
  std::size_t bound(std::size_t d) const { return n_ > d ? n_ - d : 0; }

  // The number of k >= 1 with pos + period * k < limit.
  static std::size_t passes(std::size_t pos, std::size_t limit, std::size_t period) {
    return limit > pos ? (limit - pos - 1) / period : 0;
  }

  const byte* s_;
  std::size_t n_;
  generic_match_finder finder_;
  failure_scan<repeats_at> same_;
  failure_scan<repeats_at> pair_;
  failure_scan<repeats_at> quad_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Decoder.

// Reads only inside src and writes only inside dst. A copy from positions not yet produced
// reads what dst holds there, one byte at a time front to back.
decode_result decode_generic(byte_view src, byte_span dst) {
  const byte* in = src.data;
  std::size_t i = 0;
  std::size_t o = 0;
  // The packer writes counts of 1 to 1023, patterns of one or two words only, and copies
  // from below the position they fill.
  bool packer_forms = true;
  for (;;) {
    if (i >= src.size) return decode_failure(codec_status::reads_past_input, o, i);
    const byte op = in[i];
    if (op == end_op) {
      decode_result result{codec_status::ok, o, i + 1, 0, 0};
      result.packer_forms = packer_forms;
      result.header_agrees = true;
      return result;
    }
    const std::size_t left = src.size - i - 1;  // operand bytes available after the op byte
    if (op < first_counted_op) {
      const std::size_t length = op;
      if (length > left) return decode_failure(codec_status::reads_past_input, o, i);
      if (length > dst.size - o) return decode_failure(codec_status::output_overflow, o, i);
      std::memcpy(dst.data + o, in + i + 1, length);
      o += length;
      i += 1 + length;
      continue;
    }
    if (left < 1) return decode_failure(codec_status::reads_past_input, o, i);
    const std::size_t count = static_cast<std::size_t>(op & 3) * 256 + in[i + 1];
    const unsigned kind = (op >> 2) & 0x1F;
    if (count == 0 || (kind != copy_kind && kind > generic_forms::widest_pattern_words))
      packer_forms = false;
    if (kind == copy_kind) {
      if (left < copy_operands) return decode_failure(codec_status::reads_past_input, o, i);
      std::size_t from = in[i + 2] + 256 * static_cast<std::size_t>(in[i + 3]);
      if (count > dst.size || from > dst.size - count) {
        return decode_failure(codec_status::copy_past_output, o, i);
      }
      if (from >= o) packer_forms = false;
      if (count > dst.size - o) return decode_failure(codec_status::output_overflow, o, i);
      // One byte at a time: a source that overlaps the output repeats what it produced.
      for (std::size_t k = 0; k < count; ++k) {
        dst.data[o++] = dst.data[from++];
      }
      i += 1 + copy_operands;
    } else if (kind == byte_run_kind) {
      if (left < byte_run_operands) return decode_failure(codec_status::reads_past_input, o, i);
      if (count > dst.size - o) return decode_failure(codec_status::output_overflow, o, i);
      std::memset(dst.data + o, in[i + 2], count);
      o += count;
      i += 1 + byte_run_operands;
    } else {
      // A pattern run of count 0 reads no pattern: the next op byte is its first byte.
      i += 1 + pattern_count_operands;
      if (count == 0) continue;
      const std::size_t width = 2 * static_cast<std::size_t>(kind);
      if (width > src.size - i) return decode_failure(codec_status::reads_past_input, o, i);
      if (count * width > dst.size - o) {
        return decode_failure(codec_status::output_overflow, o, i);
      }
      for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(dst.data + o, in + i, width);
        o += width;
      }
      i += width;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Encoders.

// The plain exhaustive search, quadratic in the input length. Reads only the in bytes and
// writes only inside dst.
encode_result encode_generic_reference(byte_view in, byte_span dst) {
  plain_search search{in.data, in.size};
  return encode_greedy(in, dst, search);
}

// The same packed bytes as encode_generic_reference, from the fast search. Reads only the in
// bytes and writes only inside dst and the scratch.
encode_result encode_generic(byte_view in, byte_span dst, search_scratch& scratch) {
  // Below this many bytes the plain search costs less than setting up the fast one.
  constexpr std::size_t plain_search_below = 24;
  if (in.size < plain_search_below) return encode_generic_reference(in, dst);
  // The finder's tables index one block at most.
  if (in.size > max_block_size) return encode_result{codec_status::packed_too_large, 0};
  // An index that another packer built of these very bytes answers as the finder's own
  // methods would (each gives the longest copy, lowest start among equals), so it is taken up.
  const generic_search_mode mode = generic_index_ready(scratch, in)
                                       ? generic_search_mode::index_built
                                       : generic_search_mode::adaptive;
  fast_search search(in, generic_tables_of(scratch), mode);
  return encode_greedy(in, dst, search);
}

}  // namespace romcodec

// last_bible format: a 16-bit little-endian length of the op stream, then literal runs,
// back-references into a 2048-byte ring of the output, and repeats of a 1- to 4-byte pattern.
#include <algorithm>
#include <cstring>

#include "byte_writer.h"
#include "codecs.h"
#include "decode_failure.h"
#include "last_bible_match.h"
#include "packer_forms.h"

// The step logic sits on the path from one position to the next, so it is kept out of calls.
#if defined(__GNUC__)
#define ROMCODEC_INLINE_STEP inline __attribute__((always_inline))
#define ROMCODEC_APART __attribute__((noinline))
#else
#define ROMCODEC_INLINE_STEP inline
#define ROMCODEC_APART
#endif

namespace romcodec {
namespace {

constexpr std::size_t header_size = 2;
constexpr std::size_t ring_mask = history_ring_size - 1;

// Op bytes: the top bits select the kind.
constexpr byte literal_op = 0x80;       // 10nnnnnn: n + 1 literal bytes follow
constexpr byte short_repeat_op = 0xC0;  // 110zzccc: pattern of z + 1 bytes, c + 2 copies
constexpr byte long_repeat_op = 0xE0;   // 111zzccc cccccccc: pattern of z + 1 bytes, c + 2 copies
constexpr unsigned max_literal_run = last_bible_forms::max_literal;
constexpr unsigned max_pattern_size = last_bible_forms::max_pattern;
constexpr unsigned max_short_copies = last_bible_forms::max_short_copies;
constexpr unsigned max_copies = last_bible_forms::max_copies;
constexpr unsigned min_copies = last_bible_forms::min_copies;
constexpr unsigned min_backref_length = last_bible_forms::min_backref;

void clear_history(byte_span history) {
  std::memset(history.data, 0, history.size);
}

// The ring a whole output leaves: each slot holds the newest output byte in it, zero where
// none. history must have been cleared.
void fill_ring(byte_span history, byte_view out) {
  const std::size_t first = out.size > history_ring_size ? out.size - history_ring_size : 0;
  const std::size_t split = history_ring_size - (first & ring_mask);
  const std::size_t count = out.size - first;
  if (count == 0) return;
  // From the first byte's slot to the ring's end, then from slot 0 on.
  std::memcpy(history.data + (first & ring_mask), out.data + first, std::min(split, count));
  if (count > split) std::memcpy(history.data, out.data + first + split, count - split);
}

// --- Decoding ---------------------------------------------------------------------------

// The ring at any point holds the newest output byte of each slot, so the decoder reads the
// output itself and fills the ring once at the end.
struct decoder {
  byte_view src;
  byte_span dst;
  std::size_t p = header_size;  // block position
  std::size_t o = 0;            // output position
  // The packer writes the long repeat only for more copies than the short one holds.
  bool packer_forms = true;

  bool can_read(std::size_t count) const { return count <= src.size - p; }
  bool can_write(std::size_t count) const { return count <= dst.size - o; }
};

codec_status decode_repeat(decoder& d, byte op) {
  std::size_t copies = (op & 7u) + min_copies;
  if (op >= long_repeat_op) {
    if (!d.can_read(1)) return codec_status::reads_past_input;
    copies = ((static_cast<std::size_t>(op & 7u) << 8) | d.src.data[d.p]) + min_copies;
    ++d.p;
    if (copies <= max_short_copies) d.packer_forms = false;
  }
  const std::size_t size = ((op >> 3) & 3u) + 1;
  if (!d.can_read(size)) return codec_status::reads_past_input;
  const std::size_t total = copies * size;
  if (!d.can_write(total)) return codec_status::output_overflow;
  byte* out = d.dst.data + d.o;
  std::memcpy(out, d.src.data + d.p, size);
  // Doubling what is written keeps the period, as every copy starts at a multiple of size.
  for (std::size_t done = size; done < total;) {
    const std::size_t chunk = std::min(done, total - done);
    std::memcpy(out + done, out, chunk);
    done += chunk;
  }
  d.o += total;
  d.p += size;
  return codec_status::ok;
}

codec_status decode_literals(decoder& d, byte op) {
  const std::size_t count = (op & 0x3Fu) + 1;
  if (!d.can_read(count)) return codec_status::reads_past_input;
  if (!d.can_write(count)) return codec_status::output_overflow;
  std::memcpy(d.dst.data + d.o, d.src.data + d.p, count);
  d.o += count;
  d.p += count;
  return codec_status::ok;
}

codec_status decode_backref(decoder& d, byte op) {
  if (!d.can_read(1)) return codec_status::reads_past_input;
  const byte b = d.src.data[d.p];
  ++d.p;
  const std::size_t distance = (static_cast<std::size_t>(op) << 4) | (b >> 4);
  const std::size_t length = (b & 0x0Fu) + min_backref_length;
  if (!d.can_write(length)) return codec_status::output_overflow;
  // A distance of 0 reads from 2048 positions back.
  const std::size_t back = distance == 0 ? history_ring_size : distance;
  byte* out = d.dst.data + d.o;
  if (back >= length && back <= d.o) {
    // Every byte read was produced before the op.
    std::memcpy(out, out - back, length);
  } else {
    // The whole copy reads the ring as it stood before the op: byte t comes from `back`
    // positions before it while that lies before the op, else from the same slot's byte 2048
    // positions further back; a slot not yet produced holds zero.
    for (std::size_t t = 0; t < length; ++t) {
      const std::size_t behind = t < back ? back : back + history_ring_size;
      out[t] = behind <= d.o + t ? d.dst.data[d.o + t - behind] : byte{0};
    }
  }
  d.o += length;
  return codec_status::ok;
}

// --- Encoding ---------------------------------------------------------------------------

// The op stream being built, with the pending literal run.
struct encoder_state {
  byte_view in;
  byte* ring;  // kept as the encoder goes, or null when it is written at the end
  byte_writer out;
  std::size_t i = 0;  // next input position to code
  // The literal bytes not yet written, at positions i - pending.length() to i - 1.
  literal_run<literal_op, max_literal_run> pending;

  encoder_state(byte_view input, byte_span dst, byte* history_ring)
      : in(input), ring(history_ring), out(dst) {}
};

// The best eligible repeat at a position; size 0 when there is none.
struct repeat_choice {
  unsigned size = 0;
  unsigned copies = 0;
  long saving = -1;  // the best saving so far that a back-reference has to beat
};

ROMCODEC_INLINE_STEP void store_covered(encoder_state& e, std::size_t count) {
  if (e.ring != nullptr) {
    for (std::size_t k = 0; k < count; ++k)
      e.ring[(e.i + k) & ring_mask] = e.in.data[e.i + k];
  }
  e.i += count;
}

void emit_repeat(encoder_state& e, const repeat_choice& r) {
  const unsigned size_bits = (r.size - 1) << 3;
  const unsigned count = r.copies - min_copies;
  if (r.copies <= max_short_copies) {
    e.out.put(static_cast<byte>(short_repeat_op | size_bits | count));
  } else {
    e.out.put(static_cast<byte>(long_repeat_op | size_bits | (count >> 8)));
    e.out.put(static_cast<byte>(count & 0xFFu));
  }
  e.out.put_bytes(e.in.data + e.i, r.size);
  store_covered(e, std::size_t{r.size} * r.copies);
}

ROMCODEC_INLINE_STEP void emit_backref(encoder_state& e, const ring_match& m) {
  const std::size_t distance = (e.i - m.slot) & ring_mask;
  e.out.put(static_cast<byte>(distance >> 4));
  e.out.put(static_cast<byte>(((distance & 0x0Fu) << 4) | (m.length - min_backref_length)));
  store_covered(e, m.length);
}

// A pending run has to be closed first, so an op that ends it must cover a byte more.
unsigned min_repeat_copies(std::size_t pending) {
  return pending == 0 ? min_copies : min_copies + 1;
}
unsigned min_history_length(std::size_t pending) {
  return pending == 0 ? min_backref_length : min_backref_length + 1;
}

// Copies of the `size`-byte pattern at i, each wholly inside the input and equal to the one
// before, counted up to the most one op carries.
unsigned count_copies_plain(byte_view in, std::size_t i, unsigned size) {
  unsigned copies = 1;
  std::size_t next = i + size;
  while (copies < max_copies && next <= in.size && size <= in.size - next &&
         std::memcmp(in.data + next, in.data + next - size, size) == 0) {
    ++copies;
    next += size;
  }
  return copies;
}

// The whole ring, once, from the slot of the pending run's first byte, (i - pending) mod 2048.
ring_match find_in_ring_plain(const encoder_state& e) {
  const std::size_t limit = std::min<std::size_t>(max_match_length, e.in.size - e.i);
  const byte* want = e.in.data + e.i;
  const std::size_t first = (e.i - e.pending.length()) & ring_mask;
  ring_match best{0, first};
  for (std::size_t k = 0; k < history_ring_size; ++k) {
    const std::size_t q = (first + k) & ring_mask;
    std::size_t t = 0;
    while (t < limit && e.ring[(q + t) & ring_mask] == want[t])
      ++t;
    // Strictly longer only: among equal lengths the slot visited first stays.
    if (t > best.length) best = ring_match{static_cast<unsigned>(t), q};
  }
  return best;
}

// The repeat candidates in their order, 1- to 4-byte patterns; copies[s - 1] is the count
// for size s.
ROMCODEC_INLINE_STEP repeat_choice best_repeat(const unsigned (&copies)[max_pattern_size],
                                               std::size_t pending) {
  const unsigned min_repeat = min_repeat_copies(pending);
  repeat_choice best;
  // Most positions start no repeat at all.
  if (std::max({copies[0], copies[1], copies[2], copies[3]}) < min_repeat) return best;
  for (unsigned s = 1; s <= max_pattern_size; ++s) {
    const long saving = static_cast<long>(s * copies[s - 1]) - static_cast<long>(s + 1);
    // Strictly greater only: on a tie the shorter pattern, tried first, stays.
    if (copies[s - 1] >= min_repeat && saving > best.saving) {
      best.size = s;
      best.copies = copies[s - 1];
      best.saving = saving;
    }
  }
  return best;
}

// The shortest back-reference chosen over `r`: eligible, and saving length - 2, strictly
// more than the repeat, which comes first in the candidate order.
unsigned winning_length(const repeat_choice& r, std::size_t pending) {
  return static_cast<unsigned>(
      std::max<long>(min_history_length(pending), r.saving + min_backref_length + 1));
}

// in[i] joins the pending run, which is emitted once it holds the most one op carries.
ROMCODEC_INLINE_STEP void take_literal(encoder_state& e) {
  if (e.ring != nullptr) e.ring[e.i & ring_mask] = e.in.data[e.i];
  e.pending.add(e.in, e.i, e.out);
  ++e.i;
}

// One encoding step at e.i, given its best repeat, the length a back-reference needs to be
// chosen over it, and the history candidate.
ROMCODEC_INLINE_STEP void step_inlined(encoder_state& e, const repeat_choice& r, unsigned needed,
                                       const ring_match& found) {
  const bool history = found.length >= needed;
  if (!history && r.size == 0) {
    take_literal(e);
    return;
  }
  e.pending.flush(e.in, e.i, e.out);
  if (history) {
    emit_backref(e, found);
  } else {
    emit_repeat(e, r);
  }
}

// The same step as a call of its own, as the reference encoder makes it.
void step(encoder_state& e, const repeat_choice& r, unsigned needed, const ring_match& found) {
  step_inlined(e, r, needed, found);
}

encode_result finish(encoder_state& e) {
  e.pending.flush(e.in, e.i, e.out);
  if (e.out.overflowed()) return encode_result{codec_status::packed_too_large, 0};
  const std::size_t length = e.out.size - header_size;
  e.out.patch(0, static_cast<byte>(length & 0xFFu));
  e.out.patch(1, static_cast<byte>(length >> 8));
  return encode_result{codec_status::ok, e.out.size};
}

void start(encoder_state& e, byte_span history) {
  clear_history(history);
  e.out.put(0);
  e.out.put(0);
}

// Repeat counts without rescanning: for each pattern size, the first position at or after
// the last scan's start where the input stops repeating with that period.
struct copy_counter {
  byte_view in;
  std::size_t run_end[max_pattern_size];  // 0 until the first scan

  template <unsigned size>
  unsigned count(std::size_t i) {
    // Most positions fail at once: no second copy, or its first byte differs.
    if (2 * size > in.size - i || in.data[i + size] != in.data[i]) return 1;
    std::size_t& end = run_end[size - 1];
    if (end < i + size) {
      const std::size_t from = i + size;
      end = from + match_length(in.data + from, in.data + i, 0, in.size - from);
    }
    // Copy j lies inside the run when it ends by run_end.
    return static_cast<unsigned>(std::min<std::size_t>((end - i) / size, max_copies));
  }

  // Whether some pattern at i may have a second copy, which starts with in[i] again.
  bool may_repeat(std::size_t i) const {
    const std::size_t left = in.size - i;
    if (left >= 2 * max_pattern_size) {
      using namespace last_bible_detail;
      const std::uint64_t word = load_le<std::uint64_t>(in.data + i);
      // Lanes 1 to 4 hold the first byte of the second copy of each size.
      constexpr std::uint64_t second_copy_lanes = 0x0000008080808000ull;
      return (zero_bytes(word ^ (every_byte * (word & 0xFFu))) & second_copy_lanes) != 0;
    }
    for (std::size_t size = 1; size <= max_pattern_size && 2 * size <= left; ++size) {
      if (in.data[i + size] == in.data[i]) return true;
    }
    return false;
  }

  void count_all(std::size_t i, unsigned (&copies)[max_pattern_size]) {
    static_assert(max_pattern_size == 4);
    copies[0] = count<1>(i);
    copies[1] = count<2>(i);
    copies[2] = count<3>(i);
    copies[3] = count<4>(i);
  }
};

// The pending run after one more literal: a run that reaches its most goes out, and the next
// byte starts a new one.
std::size_t pending_after_literal(std::size_t pending) {
  return pending + 1 == max_literal_run ? 0 : pending + 1;
}

// Whether position x makes a literal, as far as a look shows: from position 2048 on, with 8
// bytes left, no repeat is chosen there and no ring slot matches as much as a back-reference
// needs, `pending` literal bytes waiting before it. The same test as the encoder's step makes.
ROMCODEC_INLINE_STEP bool looks_literal(last_bible_match_tables& tables, copy_counter& counter,
                                        byte_view in, std::size_t x, std::size_t pending) {
  if (in.size - x < 2 * max_pattern_size) return false;
  if (counter.may_repeat(x)) {
    unsigned copies[max_pattern_size];
    counter.count_all(x, copies);
    if (best_repeat(copies, pending).size != 0) return false;
  }
  return !last_bible_may_match(tables, in, x, pending);
}

// At position i without a pending run, mostly right after a back-reference whose source ran up
// to the ring slot before `slot`: the slot at the same distance may match all 17 bytes again
// (see last_bible_oldest_full_match, which checks that it does). Kept out of the encoder's
// step, where it is rarely tried.
inline ring_match follow_full_match(byte_view in, std::size_t i, std::size_t slot) {
  const std::size_t distance = ((i - slot - 1) & ring_mask) + 1;
  ring_match found{0, 0};
  last_bible_oldest_full_match(in, i, i - distance, found);
  return found;
}

// Every this many literals pending, taken one position at a time, the rest of the stretch is
// looked at by long_stretch.
constexpr std::size_t long_stretch_after = 8;

#if ROMCODEC_SSE2
// Bit k set where the link of position x + k, for 16 positions whose links lie side by side in
// the link ring, is a position of its window, x + k - 2048 to x + k - 1: where a look along its
// chain may find a match. x is at 2048 or more.
inline unsigned linked_in_window16(const last_bible_links& before, std::uint32_t x) {
  const std::uint16_t* links = before.slot + x % last_bible_link_slots;
  const __m128i low_links = _mm_loadu_si128(reinterpret_cast<const __m128i*>(links));
  const __m128i high_links = _mm_loadu_si128(reinterpret_cast<const __m128i*>(links + 8));
  // x + k - link - 1, mod 2^16, is below 2048 only for a link inside the window; an empty link,
  // 0xFFFF, gives x + k.
  const __m128i low_positions = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(x - 1)),
                                              _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  const __m128i high_positions = _mm_add_epi16(low_positions, _mm_set1_epi16(8));
  const __m128i most = _mm_set1_epi16(static_cast<short>(history_ring_size - 1));
  const __m128i zero = _mm_setzero_si128();
  const __m128i low =
      _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(low_positions, low_links), most), zero);
  const __m128i high =
      _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(high_positions, high_links), most), zero);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}
#endif

// The rest of a long stretch from x on, x at 2048 or more: how many more positions look
// literal. Kept out of the encoder's step, so that the searches there stay inlined.
ROMCODEC_APART std::size_t long_stretch(last_bible_match_tables& tables, copy_counter counter,
                                        byte_view in, std::size_t x, std::size_t pending) {
  using namespace last_bible_detail;
  const std::size_t from = x;
#if ROMCODEC_SSE2
  // Sixteen positions at a time, each with the same outcome as looks_literal. Those whose
  // first byte comes again 1 to 4 further on, or that may match the slots 1 or 2 back, get the
  // whole look. For the others no pattern may repeat and the slots 1 and 2 back do not match,
  // so only a chained position can: those whose chain (of pairs without a pending run, else of
  // 3-byte keys) starts inside the window get a look along it, and the rest, whose chains hold
  // no position of the window at all, make literals. The loads reach 4 bytes past the last of
  // the sixteen.
  constexpr std::size_t block = 16;
  const byte* p = in.data;
  while (in.size - x >= block + max_pattern_size &&
         x % last_bible_link_slots <= last_bible_link_slots - block) {
    const __m128i here = load16(p + x);
    const __m128i next = load16(p + x + 1);
    const __m128i older = load16(p + x - history_ring_size);  // what slots 1 and 2 run into
    const __m128i one_back = load16(p + x - 1);
    __m128i look = _mm_cmpeq_epi8(here, next);
    for (const std::size_t s : {2, 3, 4})
      look = _mm_or_si128(look, _mm_cmpeq_epi8(here, load16(p + x + s)));
    look = _mm_or_si128(look,
                        _mm_and_si128(_mm_cmpeq_epi8(one_back, here), _mm_cmpeq_epi8(older, next)));
    look = _mm_or_si128(look, _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load16(p + x - 2), here),
                                                          _mm_cmpeq_epi8(one_back, next)),
                                            _mm_cmpeq_epi8(older, load16(p + x + 2))));
    const unsigned whole_look = static_cast<unsigned>(_mm_movemask_epi8(look));
    const auto first = static_cast<std::uint32_t>(x);
    chain_through(tables, in, first);
    chain_through(tables, in, first + block - 1);
    // The one of the sixteen where a new run starts, if any, has no pending bytes.
    const std::size_t fresh = (max_literal_run - pending) % max_literal_run;
    const unsigned fresh_bit = fresh < block ? 1u << fresh : 0u;
    const unsigned chained = (linked_in_window16(tables.triple_before, first) & ~fresh_bit) |
                             (linked_in_window16(tables.pair_before, first) & fresh_bit);
    std::size_t k = 0;
    for (unsigned stops = whole_look | chained; stops != 0; stops &= stops - 1) {
      const std::size_t stop = lowest_set_bit(stops);
      pending = (pending + (stop - k)) % max_literal_run;
      x += stop - k;
      k = stop;
      const auto at = static_cast<std::uint32_t>(x);
      if ((whole_look >> k & 1u) != 0) {
        if (!looks_literal(tables, counter, in, x, pending)) return x - from;
      } else if (pending == 0 ? chained_in_window(tables.pair_before, p, at, pair_length)
                              : chained_in_window(tables.triple_before, p, at, triple_length)) {
        return x - from;
      }
      pending = pending_after_literal(pending);
      ++x;
      ++k;
    }
    pending = (pending + (block - k)) % max_literal_run;
    x += block - k;
  }
#endif
  for (; looks_literal(tables, counter, in, x, pending); ++x)
    pending = pending_after_literal(pending);
  return x - from;
}

}  // namespace

// Never reads outside src nor writes outside dst; stops at the first op that would.
// history must hold at least history_ring_size bytes; all of it is cleared first.
decode_result decode_last_bible(byte_view src, byte_span dst, byte_span history) {
  clear_history(history);
  if (src.size < header_size) return decode_failure(codec_status::reads_past_input, 0, 0);
  const std::size_t stream_end = header_size + (src.data[0] | (std::size_t{src.data[1]} << 8));
  // Every op starts before the stream's end, so a header that claims more than src holds
  // would make the walk read past src.
  if (stream_end > src.size) return decode_failure(codec_status::reads_past_input, 0, 0);
  decoder d{src, dst};
  while (d.p < stream_end) {
    const byte op = src.data[d.p];
    ++d.p;
    codec_status status = op >= short_repeat_op ? decode_repeat(d, op)
                          : op >= literal_op    ? decode_literals(d, op)
                                                : decode_backref(d, op);
    if (status != codec_status::ok) {
      fill_ring(history, byte_view{dst.data, d.o});
      return decode_failure(status, d.o, d.p);
    }
  }
  fill_ring(history, byte_view{dst.data, d.o});
  decode_result result{codec_status::ok, d.o, d.p, 0, 0};
  result.packer_forms = d.packer_forms;
  // The last op may run past the length; the packer's blocks end on it.
  result.header_agrees = d.p == stream_end;
  return result;
}

// Searches the whole ring and recounts every repeat at every step: the plain statement of
// the encoder's rules, kept to check the fast encoder against.
// Never reads outside in nor writes outside dst. history must hold at least history_ring_size
// bytes; all of it is cleared first, and it ends holding the ring as the input leaves it.
encode_result encode_last_bible_reference(byte_view in, byte_span dst, byte_span history) {
  encoder_state e(in, dst, history.data);
  start(e, history);
  while (e.i < in.size) {
    unsigned copies[max_pattern_size];
    for (unsigned s = 1; s <= max_pattern_size; ++s)
      copies[s - 1] = count_copies_plain(in, e.i, s);
    const repeat_choice r = best_repeat(copies, e.pending.length());
    step(e, r, winning_length(r, e.pending.length()), find_in_ring_plain(e));
  }
  return finish(e);
}

// The same rules with the indexed ring search and repeat counts that remember where each
// pattern's run ends. The search reads the ring's bytes from the input, so the ring is written
// once at the end. Never reads outside in nor writes outside dst. history must hold at least
// history_ring_size bytes; all of it is cleared first, and it ends as the reference leaves it.
encode_result encode_last_bible(byte_view in, byte_span dst, byte_span history,
                                search_scratch& scratch) {
  last_bible_match_tables& tables = last_bible_tables_of(scratch);
  encoder_state e(in, dst, nullptr);
  start(e, history);
  last_bible_match_start(tables);
  copy_counter counter{in, {}};
  while (e.i < in.size) {
    repeat_choice r;
    if (counter.may_repeat(e.i)) {
      unsigned copies[max_pattern_size];
      counter.count_all(e.i, copies);
      r = best_repeat(copies, e.pending.length());
    }
    // Most positions of a literal stretch start neither a repeat nor a back-reference, and a
    // look at the chains and the next bytes shows it.
    if (r.size == 0 && e.i >= history_ring_size && in.size - e.i >= 2 * max_pattern_size &&
        !last_bible_may_match(tables, in, e.i, e.pending.length())) {
      take_literal(e);
      // Text and code make short stretches, which one position at a time ends soonest; a
      // stretch that goes on is looked at in blocks.
      if (e.pending.length() % long_stretch_after == 0) {
        const std::size_t more = long_stretch(tables, counter, in, e.i, e.pending.length());
        e.pending.add_many(in, e.i, more, e.out);
        e.i += more;
      }
      continue;
    }
    // A search is needed only when a back-reference could still win.
    const unsigned needed = winning_length(r, e.pending.length());
    ring_match found{0, 0};
    if (needed <= max_match_length) {
      // The step after a back-reference has no pending run, and periodic data mostly matches
      // all 17 bytes at the same distance again.
      if (e.pending.length() == 0 && last_bible_walks_long(tables))
        found = follow_full_match(in, e.i, tables.follow_slot);
      if (found.length == 0)
        found = last_bible_find_match(tables, in, e.i, e.pending.length(), needed);
      // Where the step makes this back-reference, the next one may follow it.
      tables.follow_slot = static_cast<std::uint32_t>(found.slot + found.length);
    }
    step_inlined(e, r, needed, found);
  }
  fill_ring(history, in);
  return finish(e);
}

}  // namespace romcodec

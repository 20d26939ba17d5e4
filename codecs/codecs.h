// Every packed format's decode and encode operation.
//
// Contract shared by every function declared here:
// - A decoder reads only inside `src` and writes only inside `dst`. Data that would make it
//   read past `src`, write past `dst`, copy from outside its output, or run without end is
//   reported through the status, never carried out. Bytes of `dst` that the format reads
//   before producing them (a generic copy ahead of the output, a gb copy of distance 0) are
//   whatever the caller left there.
// - An encoder reads only the `in` bytes and writes only inside `dst`. Input the format
//   cannot represent, and a packed block that would not fit `dst` or the format's length
//   field, are reported through the status; `dst` then holds nothing meaningful.
// - No function allocates (but new_search_scratch), throws or touches a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"

namespace romcodec {

// The working tables of the fast searches (generic, gb and last_bible) and of the shortest
// packers, private to the codecs.
// One scratch serves every encoder that takes one, one call at a time: give each thread its own.
// It needs no set-up beyond zero-filled memory, and a page of it is first touched by the
// search that uses it, so a caller that packs little pays little.
struct search_scratch;

// The memory a scratch takes: at least its size, at its alignment.
inline constexpr std::size_t search_scratch_size = 0x900000;
inline constexpr std::size_t search_scratch_alignment = 16;

// The scratch that lives in `memory`: search_scratch_size zero-filled bytes aligned to
// search_scratch_alignment (static storage, say), which stay its own while it is in use.
// Writes nothing.
search_scratch& search_scratch_in(void* memory);

// A scratch of its own in one allocation, or null when memory is short; freed by
// delete_search_scratch (which takes null too).
search_scratch* new_search_scratch();
void delete_search_scratch(search_scratch* scratch);

// Promises that, until release_search_input, the caller changes none of the bytes of `in`, so
// that the encoders given this scratch and exactly this input (the same bytes at the same
// address) may share the tables that one of them built, such as an index of those bytes. Every
// encoder's output stays what it would be without the promise; only the work shrinks.
void hold_search_input(search_scratch& scratch, byte_view in);
// Ends the promise; tables built under it are never taken up again.
void release_search_input(search_scratch& scratch);

enum class codec_status {
  ok,
  // Decoders.
  reads_past_input,     // the block runs past the bytes it was given
  output_overflow,      // the block would produce more bytes than the output holds
  copy_before_start,    // a copy reaches back before the first byte produced
  copy_past_output,     // a copy's source runs past the end of the output buffer
  bad_unpacked_length,  // a length argument the format cannot produce
  // Encoders.
  packed_too_large,     // the packed block would not fit the output or its length field
  odd_length,           // the format packs whole byte pairs
  partial_group,        // the format packs whole groups of 8 bytes
  partial_row,          // the format packs whole rows of 32 bytes
  too_long_for_header,  // the input's length does not fit the block header
  empty_input,          // the format has no block for an empty input
};

struct decode_result {
  codec_status status;
  std::size_t produced;       // bytes written to the start of dst
  std::size_t consumed;       // the count that makes the end offset of the decode report line
  std::size_t data_end;       // doublemoon: end of the data section; 0 for every other format
  std::size_t special_codes;  // gyruss: 0x7F codes met, each of which earns a notice
  // With status ok: every op, header field and terminator of the block is one that the
  // format's exact packer writes (each decoder says which those are). The exact packers'
  // blocks always have it; a block without it was written by some other means.
  bool packer_forms = false;
  // With status ok: the header counts exactly what the block holds (gb's count and
  // last_bible's length the bytes it takes, oni2's length the bytes it unpacks to); true for
  // the formats without a header.
  bool header_agrees = false;
};

struct encode_result {
  codec_status status;
  std::size_t packed_size;  // bytes written to the start of dst, headers and terminators included
};

// Generic format: literal runs, byte runs, pattern runs and absolute copies, ended by 00.
decode_result decode_generic(byte_view src, byte_span dst);
encode_result encode_generic(byte_view in, byte_span dst, search_scratch& scratch);
encode_result encode_generic_reference(byte_view in, byte_span dst);
// The shortest block, within the ops the exact encoder writes (literals of 1 to 127; byte
// runs, 2- and 4-byte pattern runs and copies from below the position they fill, each of 1 to
// 1023), that decode_generic reads back.
encode_result encode_generic_shortest(byte_view in, byte_span dst, search_scratch& scratch);

// Byte run-length formats: rampart and gyruss streams ended by FF, and pipedream's one run.
decode_result decode_rampart(byte_view src, byte_span dst);
decode_result decode_gyruss(byte_view src, byte_span dst);
decode_result decode_pipedream(byte_view src, byte_span dst);
encode_result encode_rampart(byte_view in, byte_span dst);
encode_result encode_gyruss(byte_view in, byte_span dst);
// The shortest blocks, within the ops the encoder writes (runs of 3 to 127, gyruss 126, and
// literals of 1 to 126), that decode_rampart and decode_gyruss read back.
encode_result encode_rampart_shortest(byte_view in, byte_span dst, search_scratch& scratch);
encode_result encode_gyruss_shortest(byte_view in, byte_span dst, search_scratch& scratch);

// gb format: big-endian op-stream length, literals and short-distance copies.
decode_result decode_gb(byte_view src, byte_span dst);
encode_result encode_gb(byte_view in, byte_span dst, search_scratch& scratch);
encode_result encode_gb_reference(byte_view in, byte_span dst);
// The shortest block, within the ops the exact encoder writes (literals of 1 to 127, copies of
// 2 to 127 bytes from 1 to 255 back, the closing 00), that decode_gb reads back.
encode_result encode_gb_shortest(byte_view in, byte_span dst, search_scratch& scratch);

// oni2 format: 2-bit planes coded as 4-bit codes with a repeat bit.
decode_result decode_oni2(byte_view src, byte_span dst);
encode_result encode_oni2(byte_view in, byte_span dst);

// doublemoon format: a zero mask and the non-zero bytes; the length comes from the script.
decode_result decode_doublemoon(byte_view src, byte_span dst, std::int32_t unpacked_length);
encode_result encode_doublemoon(byte_view in, byte_span dst);

// Eight-byte group formats: a mask byte, a common byte and the other bytes of each group.
decode_result decode_sprite(byte_view src, byte_span dst);
encode_result encode_sprite(byte_view in, byte_span dst);
decode_result decode_super_ghouls(byte_view src, byte_span dst, std::int32_t unpacked_length);
encode_result encode_super_ghouls(byte_view in, byte_span dst);

// nametable format: rows of 16 two-byte entries with masked fill pairs.
decode_result decode_nametable(byte_view src, byte_span dst);
encode_result encode_nametable(byte_view in, byte_span dst);

// last_bible format: literal runs, back-references into a 2048-byte ring and pattern repeats.
// `history` is the history window buffer (history_buffer_size bytes); both sides clear it.
decode_result decode_last_bible(byte_view src, byte_span dst, byte_span history);
encode_result encode_last_bible(byte_view in, byte_span dst, byte_span history,
                                search_scratch& scratch);
encode_result encode_last_bible_reference(byte_view in, byte_span dst, byte_span history);
// The shortest block, within the ops the exact encoder writes (back-references of 2 to 17
// bytes from 1 to 2048 back, literal runs of 1 to 64, repeats of 1 to 4 bytes in the short form
// for 2 to 9 copies and the long one for 10 to 2049), that decode_last_bible reads back.
// history is left as encode_last_bible leaves it.
encode_result encode_last_bible_shortest(byte_view in, byte_span dst, byte_span history,
                                         search_scratch& scratch);

}  // namespace romcodec

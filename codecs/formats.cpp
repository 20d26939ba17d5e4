#include "formats.h"

#include <cstring>

namespace romcodec {
namespace {

// Adapters from each format's natural signature to the uniform one.
template <decode_result (*decode)(byte_view, byte_span)>
decode_result plain_decode(byte_view src, byte_span dst, std::int32_t, byte_span) {
  return decode(src, dst);
}

template <decode_result (*decode)(byte_view, byte_span, std::int32_t)>
decode_result length_decode(byte_view src, byte_span dst, std::int32_t length, byte_span) {
  return decode(src, dst, length);
}

decode_result history_decode(byte_view src, byte_span dst, std::int32_t, byte_span history) {
  return decode_last_bible(src, dst, history);
}

template <encode_result (*encode)(byte_view, byte_span)>
encode_result plain_encode(byte_view in, byte_span dst, byte_span, search_scratch&) {
  return encode(in, dst);
}

template <encode_result (*encode)(byte_view, byte_span, search_scratch&)>
encode_result scratch_encode(byte_view in, byte_span dst, byte_span, search_scratch& scratch) {
  return encode(in, dst, scratch);
}

encode_result last_bible_fast(byte_view in, byte_span dst, byte_span history,
                              search_scratch& scratch) {
  return encode_last_bible(in, dst, history, scratch);
}

encode_result last_bible_plain(byte_view in, byte_span dst, byte_span history, search_scratch&) {
  return encode_last_bible_reference(in, dst, history);
}

encode_result last_bible_shortest(byte_view in, byte_span dst, byte_span history,
                                  search_scratch& scratch) {
  return encode_last_bible_shortest(in, dst, history, scratch);
}

// The refusals that several formats share.
constexpr refusal partial_pair{codec_status::odd_length, "this format packs whole byte pairs"};
constexpr refusal partial_group{codec_status::partial_group,
                                "this format packs whole groups of 8 bytes"};
constexpr refusal partial_row{codec_status::partial_row,
                              "this format packs whole rows of 32 bytes"};
constexpr refusal empty{codec_status::empty_input, "this format has no block for an empty input"};
constexpr refusal over_32767{codec_status::too_long_for_header,
                             "this format packs fewer than 32,768 bytes"};

constexpr std::size_t whole_block = max_block_size;
// oni2's header holds twice the length in 16 bits: whole pairs below 0x8000 bytes.
constexpr std::size_t oni2_largest_input = 0x7FFE;

// The largest blocks, each argued from the format's costliest ops. Every op other than a
// literal run that the encoders write costs no more than the bytes it covers, so the excess
// is the literal runs' op bytes and the fixed headers and terminators.
constexpr std::size_t capped(std::size_t bound) {
  return bound < max_block_size ? bound : max_block_size;
}

// Literal runs of at most 127; every other op saves at least the op byte of the run it ends.
std::size_t generic_bound(std::size_t n) {
  return capped(n + n / 127 + 2);
}
// Literal runs of at most 126; runs of 3 or more cost 2; the end byte.
std::size_t byte_run_bound(std::size_t n) {
  return capped(n + (n + 125) / 126 + 1);
}
// A literal run ended by a copy holds a byte and the copy at least two, and both cost 2:
// one op byte for every 3 input bytes at worst; the header and the end byte.
std::size_t gb_bound(std::size_t n) {
  return capped(n + n / 3 + n / 127 + 4);
}
// Four 5-bit codes for each byte pair, and the header.
std::size_t oni2_bound(std::size_t n) {
  return capped(2 + (10 * n + 7) / 8);
}
// One mask bit per byte, and the byte itself.
std::size_t doublemoon_bound(std::size_t n) {
  return capped(n + (n + 7) / 8);
}
// A mask, the common byte and at most 7 others per group, and the closing byte.
std::size_t group_bound(std::size_t n) {
  return capped(9 * ((n + 7) / 8) + 1);
}
// A count byte per row, fill pairs that cost what they cover, and the end byte.
std::size_t nametable_bound(std::size_t n) {
  return capped(n + (n + 31) / 32 + 1);
}
// As gb, with literal runs of at most 64 and no end byte.
std::size_t last_bible_bound(std::size_t n) {
  return capped(n + n / 3 + n / 64 + 3);
}

constexpr length_argument no_length = length_argument::none;
constexpr fit_test end_test = fit_test::end_test;
constexpr fit_test size_test = fit_test::size_test;

}  // namespace

// Columns: name, decode keyword, encode keyword, their places in the keyword table, decoder,
// unpacked_length argument, data-end line, exact encoder, reference encoder, shortest packer,
// fit test, input unit, largest input, refusals, packed bound. The shortest packer of oni2,
// doublemoon, sprite, super_ghouls and nametable is their exact encoder, which is already
// shortest within the ops it writes.
const format_descriptor format_table[] = {
    {"generic", "decode", "encode", 0, 11, plain_decode<decode_generic>, no_length, false,
     scratch_encode<encode_generic>, plain_encode<encode_generic_reference>,
     scratch_encode<encode_generic_shortest>, end_test, 1, whole_block, refuses(), generic_bound},
    {"rampart", "decode_rampart", "encode_rampart", 2, 17, plain_decode<decode_rampart>, no_length,
     false, plain_encode<encode_rampart>, plain_encode<encode_rampart>,
     scratch_encode<encode_rampart_shortest>, end_test, 1, whole_block, refuses(), byte_run_bound},
    {"gyruss", "decode_gyruss", "encode_gyruss", 3, 19, plain_decode<decode_gyruss>, no_length,
     false, plain_encode<encode_gyruss>, plain_encode<encode_gyruss>,
     scratch_encode<encode_gyruss_shortest>, end_test, 1, whole_block, refuses(), byte_run_bound},
    {"pipedream", "decode_pipedream", nullptr, 6, 0, plain_decode<decode_pipedream>, no_length,
     false, nullptr, nullptr, nullptr, fit_test::none, 1, 0, refuses(), nullptr},
    {"gb", "decode_gb", "encode_gb", 1, 13, plain_decode<decode_gb>, no_length, false,
     scratch_encode<encode_gb>, plain_encode<encode_gb_reference>,
     scratch_encode<encode_gb_shortest>, end_test, 1, whole_block, refuses(), gb_bound},
    {"oni2", "decode_oni2", "encode_oni2", 4, 14, plain_decode<decode_oni2>, no_length, false,
     plain_encode<encode_oni2>, plain_encode<encode_oni2>, plain_encode<encode_oni2>, end_test, 2,
     oni2_largest_input, refuses(empty, partial_pair, over_32767), oni2_bound},
    {"doublemoon", "decode_doublemoon", "encode_doublemoon", 5, 18,
     length_decode<decode_doublemoon>, length_argument::after_file, true,
     plain_encode<encode_doublemoon>, plain_encode<encode_doublemoon>,
     plain_encode<encode_doublemoon>, end_test, 8, whole_block, refuses(partial_group),
     doublemoon_bound},
    {"sprite", "decode_sprite", "encode_sprite", 7, 15, plain_decode<decode_sprite>, no_length,
     false, plain_encode<encode_sprite>, plain_encode<encode_sprite>, plain_encode<encode_sprite>,
     end_test, 8, whole_block, refuses(partial_group), group_bound},
    {"super_ghouls", "decode_super_ghouls", "encode_super_ghouls", 8, 12,
     length_decode<decode_super_ghouls>, length_argument::before_file, false,
     plain_encode<encode_super_ghouls>, plain_encode<encode_super_ghouls>,
     plain_encode<encode_super_ghouls>, size_test, 8, whole_block, refuses(partial_group),
     group_bound},
    {"nametable", "decode_nametable", "encode_nametable", 9, 16, plain_decode<decode_nametable>,
     no_length, false, plain_encode<encode_nametable>, plain_encode<encode_nametable>,
     plain_encode<encode_nametable>, end_test, 32, whole_block, refuses(partial_row),
     nametable_bound},
    {"last_bible", "decode_last_bible", "encode_last_bible", 21, 22, history_decode, no_length,
     false, last_bible_fast, last_bible_plain, last_bible_shortest, size_test, 1, whole_block,
     refuses(), last_bible_bound},
};

const std::size_t format_count = sizeof(format_table) / sizeof(format_table[0]);
static_assert(sizeof(format_table) / sizeof(format_table[0]) <= max_format_count,
              "raise max_format_count");

const format_descriptor* find_format(const char* name) {
  for (const format_descriptor& format : format_table) {
    if (std::strcmp(format.name, name) == 0) return &format;
  }
  return nullptr;
}

const char* refusal_text(const format_descriptor& format, codec_status status) {
  for (const refusal& r : format.refusals.items) {
    if (r.status == codec_status::ok) break;
    if (r.status == status) return r.text;
  }
  return nullptr;
}

bool decodes_back(const format_descriptor& format, byte_view block, byte_view input,
                  decode_check_buffers check) {
  const decode_result result =
      format.decode(block, check.output, static_cast<std::int32_t>(input.size), check.history);
  return result.status == codec_status::ok && result.produced == input.size &&
         (input.size == 0 || std::memcmp(check.output.data, input.data, input.size) == 0);
}

}  // namespace romcodec

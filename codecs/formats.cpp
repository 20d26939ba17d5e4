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
encode_result plain_encode(byte_view in, byte_span dst, byte_span, search_tables&) {
  return encode(in, dst);
}

encode_result generic_fast(byte_view in, byte_span dst, byte_span, search_tables& tables) {
  return encode_generic(in, dst, tables.generic);
}

encode_result gb_fast(byte_view in, byte_span dst, byte_span, search_tables& tables) {
  return encode_gb(in, dst, tables.gb);
}

encode_result last_bible_fast(byte_view in, byte_span dst, byte_span history,
                              search_tables& tables) {
  return encode_last_bible(in, dst, history, tables.last_bible);
}

encode_result last_bible_plain(byte_view in, byte_span dst, byte_span history, search_tables&) {
  return encode_last_bible_reference(in, dst, history);
}

}  // namespace

const format_entry format_table[] = {
    {"generic", plain_decode<decode_generic>, generic_fast, plain_encode<encode_generic_reference>,
     false, false},
    {"rampart", plain_decode<decode_rampart>, plain_encode<encode_rampart>,
     plain_encode<encode_rampart>, false, false},
    {"gyruss", plain_decode<decode_gyruss>, plain_encode<encode_gyruss>,
     plain_encode<encode_gyruss>, false, false},
    {"pipedream", plain_decode<decode_pipedream>, nullptr, nullptr, false, false},
    {"gb", plain_decode<decode_gb>, gb_fast, plain_encode<encode_gb_reference>, false, false},
    {"oni2", plain_decode<decode_oni2>, plain_encode<encode_oni2>, plain_encode<encode_oni2>, false,
     false},
    {"doublemoon", length_decode<decode_doublemoon>, plain_encode<encode_doublemoon>,
     plain_encode<encode_doublemoon>, true, true},
    {"sprite", plain_decode<decode_sprite>, plain_encode<encode_sprite>,
     plain_encode<encode_sprite>, false, false},
    {"super_ghouls", length_decode<decode_super_ghouls>, plain_encode<encode_super_ghouls>,
     plain_encode<encode_super_ghouls>, true, false},
    {"nametable", plain_decode<decode_nametable>, plain_encode<encode_nametable>,
     plain_encode<encode_nametable>, false, false},
    {"last_bible", history_decode, last_bible_fast, last_bible_plain, false, false},
};

const std::size_t format_count = sizeof(format_table) / sizeof(format_table[0]);

const format_entry* find_format(const char* name) {
  for (const format_entry& entry : format_table) {
    if (std::strcmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace romcodec

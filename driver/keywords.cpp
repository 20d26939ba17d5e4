#include "keywords.h"

#include <cstring>

namespace romcodec {

using pattern = argument_pattern;
using kind = command_kind;

const keyword_entry keyword_table[keyword_count] = {
    {"decode", pattern::offset_file, kind::decode, "generic", fit_test::none},
    {"decode_gb", pattern::offset_file, kind::decode, "gb", fit_test::none},
    {"decode_rampart", pattern::offset_file, kind::decode, "rampart", fit_test::none},
    {"decode_gyruss", pattern::offset_file, kind::decode, "gyruss", fit_test::none},
    {"decode_oni2", pattern::offset_file, kind::decode, "oni2", fit_test::none},
    {"decode_doublemoon", pattern::offset_file_number, kind::decode, "doublemoon", fit_test::none},
    {"decode_pipedream", pattern::offset_file, kind::decode, "pipedream", fit_test::none},
    {"decode_sprite", pattern::offset_file, kind::decode, "sprite", fit_test::none},
    {"decode_super_ghouls", pattern::offset_number_file, kind::decode, "super_ghouls",
     fit_test::none},
    {"decode_nametable", pattern::offset_file, kind::decode, "nametable", fit_test::none},
    {"scan_sprite", pattern::none, kind::scan, nullptr, fit_test::none},
    {"encode", pattern::offset_number_file, kind::encode, "generic", fit_test::end_test},
    {"encode_super_ghouls", pattern::offset_number_file, kind::encode, "super_ghouls",
     fit_test::size_test},
    {"encode_gb", pattern::offset_number_file, kind::encode, "gb", fit_test::end_test},
    {"encode_oni2", pattern::offset_number_file, kind::encode, "oni2", fit_test::end_test},
    {"encode_sprite", pattern::offset_number_file, kind::encode, "sprite", fit_test::end_test},
    {"encode_nametable", pattern::offset_number_file, kind::encode, "nametable",
     fit_test::end_test},
    {"encode_rampart", pattern::offset_number_file, kind::encode, "rampart", fit_test::end_test},
    {"encode_doublemoon", pattern::offset_number_file, kind::encode, "doublemoon",
     fit_test::end_test},
    {"encode_gyruss", pattern::offset_number_file, kind::encode, "gyruss", fit_test::end_test},
    {"insert", pattern::offset_number_file, kind::insert, nullptr, fit_test::end_test},
    {"decode_last_bible", pattern::offset_file, kind::decode, "last_bible", fit_test::none},
    {"encode_last_bible", pattern::offset_number_file, kind::encode, "last_bible",
     fit_test::size_test},
};

int find_keyword(const char* word) {
  for (std::size_t i = 0; i < keyword_count; ++i) {
    if (std::strcmp(keyword_table[i].word, word) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace romcodec

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "interpreter.h"
#include "keywords.h"

namespace romcodec {
namespace {

// Records each call as its keyword and arguments in script order.
class recording_handler : public command_handler {
 public:
  void run(const command& cmd) override {
    const keyword_entry& entry = keyword_table[cmd.keyword];
    char line[400];
    switch (entry.pattern) {
      case argument_pattern::offset_file:
        std::snprintf(line, sizeof line, "%s %x %s", entry.word, cmd.packed_offset, cmd.file_name);
        break;
      case argument_pattern::offset_file_number:
        std::snprintf(line, sizeof line, "%s %x %s %x", entry.word, cmd.packed_offset,
                      cmd.file_name, cmd.unpacked_length);
        break;
      case argument_pattern::offset_number_file:
        std::snprintf(line, sizeof line, "%s %x %x %s", entry.word, cmd.packed_offset,
                      entry.kind == command_kind::decode ? cmd.unpacked_length : cmd.limit,
                      cmd.file_name);
        break;
      case argument_pattern::none:
        std::snprintf(line, sizeof line, "%s", entry.word);
        break;
    }
    calls.push_back(line);
  }
  std::vector<std::string> calls;
};

std::FILE* file_holding(const std::string& text) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  return file;
}

std::vector<std::string> lines_of(std::FILE* file) {
  std::rewind(file);
  std::vector<std::string> lines;
  std::string line;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  return lines;
}

struct script_case {
  const char* name;
  std::string script;
  std::vector<std::string> calls;
  std::vector<std::string> errors;
};

const std::string long_word(300, 'w');

const script_case script_cases[] = {
    {"one_command", "decode 1a2b0 title.bin\n", {"decode 1a2b0 title.bin"}, {}},
    {"spread_over_three_lines",
     "decode_gb\n1a2b0\n\n  title.bin",
     {"decode_gb 1a2b0 title.bin"},
     {}},
    {"encode_numbers_on_one_line_name_on_next",
     "encode\n1a2b0 1a600\ntitle.bin\n",
     {"encode 1a2b0 1a600 title.bin"},
     {}},
    {"two_commands_on_one_line",
     "decode 10 a.bin decode_rampart 20 b.bin",
     {"decode 10 a.bin", "decode_rampart 20 b.bin"},
     {}},
    {"prefix_and_upper_case_digits",
     "decode 0X1A2B0 t.bin encode 0x10 0XFFFF u.bin\n",
     {"decode 1a2b0 t.bin", "encode 10 ffff u.bin"},
     {}},
    {"leading_zeros", "insert 000000010 0000000000020 f.bin", {"insert 10 20 f.bin"}, {}},
    {"free_text_between_commands",
     "Title screen: decode 10 a.bin (then the font)\ninsert 0 8 f",
     {"decode 10 a.bin", "insert 0 8 f"},
     {}},
    {"keyword_in_other_case_is_skipped_with_its_arguments", "Decode 10 a.bin ENCODE 1 2 c", {}, {}},
    {"doublemoon_file_between_numbers",
     "decode_doublemoon 4000 map.bin 800",
     {"decode_doublemoon 4000 map.bin 800"},
     {}},
    {"super_ghouls_length_before_file",
     "decode_super_ghouls 8000 800 gfx.bin",
     {"decode_super_ghouls 8000 800 gfx.bin"},
     {}},
    {"every_keyword_in_table_order",
     "decode 1 a decode_gb 2 b decode_rampart 3 c decode_gyruss 4 d decode_oni2 5 e "
     "decode_doublemoon 6 f 7 decode_pipedream 8 g decode_sprite 9 h decode_super_ghouls a b i "
     "decode_nametable c j scan_sprite encode d e k encode_super_ghouls f 10 l encode_gb 11 12 m "
     "encode_oni2 13 14 n encode_sprite 15 16 o encode_nametable 17 18 p encode_rampart 19 1a q "
     "encode_doublemoon 1b 1c r encode_gyruss 1d 1e s insert 1f 20 t decode_last_bible 21 u "
     "encode_last_bible 22 23 v",
     {"decode 1 a",
      "decode_gb 2 b",
      "decode_rampart 3 c",
      "decode_gyruss 4 d",
      "decode_oni2 5 e",
      "decode_doublemoon 6 f 7",
      "decode_pipedream 8 g",
      "decode_sprite 9 h",
      "decode_super_ghouls a b i",
      "decode_nametable c j",
      "scan_sprite",
      "encode d e k",
      "encode_super_ghouls f 10 l",
      "encode_gb 11 12 m",
      "encode_oni2 13 14 n",
      "encode_sprite 15 16 o",
      "encode_nametable 17 18 p",
      "encode_rampart 19 1a q",
      "encode_doublemoon 1b 1c r",
      "encode_gyruss 1d 1e s",
      "insert 1f 20 t",
      "decode_last_bible 21 u",
      "encode_last_bible 22 23 v"},
     {}},
    {"scan_sprite_last_with_line_break", "scan_sprite\n", {"scan_sprite"}, {}},
    {"scan_sprite_last_without_line_break", "scan_sprite", {"scan_sprite"}, {}},
    {"empty_script", "", {}, {}},
    {"whitespace_only", " \t\r\n\n  \f", {}, {}},
    {"crlf_line_ends",
     "decode 10 a.bin\r\nencode 0 10 b.bin\r\n",
     {"decode 10 a.bin", "encode 0 10 b.bin"},
     {}},
    {"script_ends_after_keyword",
     "decode",
     {},
     {"error: decode: the script ends before the packed_offset"}},
    {"script_ends_before_file_name",
     "encode 1a2b0 1a600\n",
     {},
     {"error: encode 1a2b0: the script ends before the input file name"}},
    {"number_with_suffix",
     "decode 10z out.bin decode 20 o.bin",
     {"decode 20 o.bin"},
     {"error: decode: the packed_offset \"10z\" is not a hexadecimal number of at most 32 bits"}},
    {"number_with_h_suffix",
     "encode 1a2b0h 1a600 t.bin",
     {},
     {"error: encode: the packed_offset \"1a2b0h\" is not a hexadecimal number of at most 32 "
      "bits"}},
    {"bad_limit_names_the_offset",
     "insert 10 2x0 f.bin",
     {},
     {"error: insert 10: the limit \"2x0\" is not a hexadecimal number of at most 32 bits"}},
    {"number_over_32_bits",
     "decode 100000000 a",
     {},
     {"error: decode: the packed_offset \"100000000\" is not a hexadecimal number of at most 32 "
      "bits"}},
    {"prefix_without_digits",
     "decode 0x a",
     {},
     {"error: decode: the packed_offset \"0x\" is not a hexadecimal number of at most 32 bits"}},
    {"keyword_never_serves_as_argument",
     "decode\ndecode_gb 20 o.bin",
     {"decode_gb 20 o.bin"},
     {"error: decode: the keyword \"decode_gb\" stands where the packed_offset should be"}},
    {"keyword_in_place_of_a_file_name",
     "encode 10 20 insert 0 4 f",
     {"insert 0 4 f"},
     {"error: encode 10: the keyword \"insert\" stands where the input file name should be"}},
    {"offset_of_0x80000000_is_refused",
     "decode 80000000 a decode 7fffffff b",
     {"decode 7fffffff b"},
     {"error: decode 80000000: packed_offset 80000000 is 0x80000000 or more, which is not "
      "supported"}},
    {"over_long_free_word",
     long_word + " decode 1 a",
     {"decode 1 a"},
     {"error: script word \"wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww...\" is longer than 259 "
      "characters"}},
    {"over_long_file_name",
     "decode 1 " + long_word + " decode 2 b",
     {"decode 2 b"},
     {"error: decode 1: the output file name is longer than 259 characters"}},
    {"word_of_259_characters_is_a_file_name",
     "decode 1 " + std::string(259, 'n'),
     {"decode 1 " + std::string(259, 'n')},
     {}},
};

// Keeps the listed test names short.
void PrintTo(const script_case& c, std::ostream* os) {
  *os << c.name;
}

class interpreter_table : public ::testing::TestWithParam<script_case> {};

TEST_P(interpreter_table, produces_the_calls_and_errors) {
  const script_case& c = GetParam();
  std::FILE* script = file_holding(c.script);
  std::FILE* errors = std::tmpfile();
  reporter rep{stdout, errors};
  recording_handler handler;
  run_script(script, handler, rep);
  EXPECT_EQ(handler.calls, c.calls);
  EXPECT_EQ(lines_of(errors), c.errors);
  EXPECT_EQ(rep.error_flag, !c.errors.empty());
  std::fclose(script);
  std::fclose(errors);
}

INSTANTIATE_TEST_SUITE_P(scripts, interpreter_table, ::testing::ValuesIn(script_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(keyword_table, holds_the_23_keywords_in_dispatch_order) {
  const char* expected[] = {"decode",
                            "decode_gb",
                            "decode_rampart",
                            "decode_gyruss",
                            "decode_oni2",
                            "decode_doublemoon",
                            "decode_pipedream",
                            "decode_sprite",
                            "decode_super_ghouls",
                            "decode_nametable",
                            "scan_sprite",
                            "encode",
                            "encode_super_ghouls",
                            "encode_gb",
                            "encode_oni2",
                            "encode_sprite",
                            "encode_nametable",
                            "encode_rampart",
                            "encode_doublemoon",
                            "encode_gyruss",
                            "insert",
                            "decode_last_bible",
                            "encode_last_bible"};
  ASSERT_EQ(sizeof expected / sizeof expected[0], keyword_count);
  for (std::size_t i = 0; i < keyword_count; ++i) {
    EXPECT_STREQ(keyword_table[i].word, expected[i]);
    EXPECT_EQ(find_keyword(expected[i]), static_cast<int>(i));
  }
  EXPECT_EQ(find_keyword("Decode"), -1);
  EXPECT_EQ(find_keyword("decode_"), -1);
}

}  // namespace
}  // namespace romcodec

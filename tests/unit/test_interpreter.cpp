/*
 * Feeds script text to run_script and checks what comes out: the commands handed to the handler,
 * the error and warning lines, and the error flag. A handler that turns each command back into a
 * line of text lets a table state the expected calls as plain strings. The remaining tests hold
 * the keyword table against the format descriptors, the argument patterns and the printed usage,
 * so a keyword added in one place but not in the others shows up here. Scripts and messages pass
 * through temporary files, since the interpreter works on C streams.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "interpreter.h"
#include "keywords.h"
#include "tool.h"

namespace romcodec {
namespace {

// Records each call as its keyword and arguments in script order.
class recording_handler : public command_handler {
 public:
  // Prints numbers in lower-case hexadecimal without prefix or leading zeros, so different
  // spellings of a number give the same record: 0X1A2B0 and 1a2b0 both become 1a2b0. The arguments
  // follow the order of the keyword's pattern, which makes a value stored in the wrong slot
  // visible.
  void run(const command& cmd) override {
    const keyword_entry& entry = keyword_table()[cmd.keyword];
    // Room for the longest record: a keyword of 19 characters, two numbers of 8 digits, a file
    // name of 259, three blanks and the closing NUL make 298. A longer one would be cut by
    // snprintf and then fail the comparison.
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
        // This pattern serves two kinds of command, and the middle number lands in a different
        // field for each: the unpacked length for a decode command such as decode_super_ghouls,
        // the limit for encode commands and insert.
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

// Writes by size and not up to a NUL, and tmpfile opens in binary mode, so NUL bytes and CR LF
// reach the interpreter unchanged. The rewind is needed between writing and reading the same
// stream. The caller closes the file, which also deletes it.
std::FILE* file_holding(const std::string& text) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  return file;
}

// Rewinds first, because the stream still stands at the end of what was just written. Only text
// closed by a line break counts as a line, and the break itself is dropped. The file stays open
// for the caller to close.
std::vector<std::string> lines_of(std::FILE* file) {
  std::rewind(file);
  std::vector<std::string> lines;
  std::string line;
  // c is an int so that a byte 0xFF, which char might confuse with EOF, does not end the loop
  // early.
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
  // A std::string and not a char pointer, because some scripts hold NUL bytes. Those rows use the
  // s suffix: without it the string would end at the first NUL.
  std::string script;
  // One line per command the handler must receive, in script order and in the form
  // recording_handler writes.
  std::vector<std::string> calls;
  // Complete error lines in the order they are reported. An empty list also means that the error
  // flag must stay clear.
  std::vector<std::string> errors;
  // Has a default so that rows expecting no warnings can leave it out.
  std::vector<std::string> warnings = {};
};

// Gives the full text of the warning, so the wording is fixed here once for the rows that expect
// it.
std::string near_keyword_warning(const std::string& word, const std::string& keyword) {
  return "warning: script word \"" + word + "\" is no keyword and is skipped; the keyword is \"" +
         keyword + "\"";
}

using namespace std::string_literals;

// 300 characters, well over the 259 a word may have. It is defined before script_cases because
// rows there build their scripts from it during initialization.
const std::string long_word(300, 'w');

// Line breaks only separate words, so arguments may spread over lines. After a bad argument the
// command is dropped and reading goes on: in "decode 10z out.bin decode 20 o.bin", out.bin is
// skipped as free text and the second decode runs. A keyword standing where an argument belongs
// ends the command and starts its own. A near keyword is warned of once per spelling, and at most
// ten times: of the twelve spellings of scan_sprite the last two get none. Literals are split
// after \xBF and \xBB because the "dec" of decode would otherwise be read as more hex digits.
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
    {"keyword_in_other_case_is_skipped_with_its_arguments",
     "Decode 10 a.bin ENCODE 1 2 c",
     {},
     {},
     {near_keyword_warning("Decode", "decode"), near_keyword_warning("ENCODE", "encode")}},
    {"dash_for_underscore_is_skipped_with_a_warning_once",
     "encode-gb 1 2 a encode-gb 3 4 b decode_Gb 5 c Insert_ 6 7 d",
     {},
     {},
     {near_keyword_warning("encode-gb", "encode_gb"),
      near_keyword_warning("decode_Gb", "decode_gb")}},
    {"at_most_ten_near_keyword_warnings",
     "SCAN_SPRITE sCAN_SPRITE ScAN_SPRITE SCaN_SPRITE SCAn_SPRITE SCAN-SPRITE SCAN_sPRITE "
     "SCAN_SpRITE SCAN_SPrITE SCAN_SPRiTE SCAN_SPRIte SCAN_SPRITe scan_sprite",
     {"scan_sprite"},
     {},
     {near_keyword_warning("SCAN_SPRITE", "scan_sprite"),
      near_keyword_warning("sCAN_SPRITE", "scan_sprite"),
      near_keyword_warning("ScAN_SPRITE", "scan_sprite"),
      near_keyword_warning("SCaN_SPRITE", "scan_sprite"),
      near_keyword_warning("SCAn_SPRITE", "scan_sprite"),
      near_keyword_warning("SCAN-SPRITE", "scan_sprite"),
      near_keyword_warning("SCAN_sPRITE", "scan_sprite"),
      near_keyword_warning("SCAN_SpRITE", "scan_sprite"),
      near_keyword_warning("SCAN_SPrITE", "scan_sprite"),
      near_keyword_warning("SCAN_SPRiTE", "scan_sprite")}},
    {"byte_order_mark_before_the_first_keyword",
     "\xEF\xBB\xBF"
     "decode 1000 a.bin",
     {"decode 1000 a.bin"},
     {}},
    {"byte_order_mark_alone", "\xEF\xBB\xBF", {}, {}},
    {"half_a_byte_order_mark_is_a_word",
     "\xEF\xBB"
     "decode 1000 a.bin",
     {},
     {}},
    {"byte_order_mark_only_at_the_start",
     "decode 1 a \xEF\xBB\xBF"
     "decode 2 b",
     {"decode 1 a"},
     {}},
    {"nul_byte_in_a_file_name",
     "decode 1000 b\0c.bin decode 2000 d.bin"s,
     {"decode 2000 d.bin"},
     {"error: decode 1000: the output file name \"b\\x00c.bin\" holds a NUL byte"}},
    {"nul_byte_after_a_keyword",
     "insert\0 1 2 f decode 3 g"s,
     {"decode 3 g"},
     {"error: script word \"insert\\x00\" holds a NUL byte"}},
    {"control_bytes_in_an_error_line",
     "decode \x1b[2J\x1b]0;x\x07 a.bin",
     {},
     {"error: decode: the packed_offset \"\\x1b[2J\\x1b]0;x\\x07\" is not a hexadecimal number "
      "of at most 32 bits"}},
    {"utf8_in_an_error_line_stays_and_stray_bytes_do_not",
     "insert 10 \xE3\x83\x95\xC2\x9B\xFF f",
     {},
     {"error: insert 10: the limit \"\xE3\x83\x95\\xc2\\x9b\\xff\" is not a hexadecimal "
      "number of at most 32 bits"}},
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

// Holds no state of its own; it only ties the table's rows to the test body, so that each row runs
// and is reported as a separate test.
class interpreter_table : public ::testing::TestWithParam<script_case> {};

TEST_P(interpreter_table, produces_the_calls_and_errors) {
  const script_case& c = GetParam();
  std::FILE* script = file_holding(c.script);
  std::FILE* errors = std::tmpfile();
  // Messages go to the temporary file, where they can be read back; only the reporter's first
  // stream is the real stdout.
  reporter rep{stdout, errors};
  recording_handler handler;
  run_script(script, handler, rep);
  EXPECT_EQ(handler.calls, c.calls);
  std::vector<std::string> error_lines, warning_lines;
  // Errors and warnings share one stream and are told apart by their prefix, since rfind with
  // position 0 matches only at the start of the line. Whatever is not a warning counts as an
  // error, so an unexpected message cannot go unnoticed. The order between an error and a warning
  // is not checked.
  for (const std::string& line : lines_of(errors))
    (line.rfind("warning: ", 0) == 0 ? warning_lines : error_lines).push_back(line);
  EXPECT_EQ(error_lines, c.errors);
  EXPECT_EQ(warning_lines, c.warnings);
  // Warnings alone must leave the flag clear: "Decode 10 a.bin ENCODE 1 2 c" gives two warnings
  // and no error.
  EXPECT_EQ(rep.error_flag, !c.errors.empty());
  // The checks above are EXPECT and do not leave the function, so both files are closed for a
  // failing row too. An ASSERT there would skip this.
  std::fclose(script);
  std::fclose(errors);
}

// Uses the row's name as the test's name. GoogleTest requires these to be unique, so a new row
// needs a name of its own, made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(scripts, interpreter_table, ::testing::ValuesIn(script_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// find_keyword returns the index into the table, or -1. Comparing with i also catches a word
// listed twice, since both entries would resolve to the same index.
TEST(keyword_table, every_keyword_resolves_to_itself) {
  const keyword_list& table = keyword_table();
  for (std::size_t i = 0; i < table.count; ++i) {
    EXPECT_EQ(find_keyword(table[i].word), static_cast<int>(i)) << table[i].word;
  }
  // The match is exact: another case, a keyword with an underscore added and the empty word are
  // all refused.
  EXPECT_EQ(find_keyword("Decode"), -1);
  EXPECT_EQ(find_keyword("decode_"), -1);
  EXPECT_EQ(find_keyword("encode_"), -1);
  EXPECT_EQ(find_keyword(""), -1);
}

// Each format's descriptor gives exactly its decode command and, where it has an encoder, its
// encode command; insert and scan_sprite are the only others.
TEST(keyword_table, every_format_has_its_commands) {
  // Counts the commands that the descriptors account for, to be compared with the size of the
  // whole table at the end.
  std::size_t commands = 0;
  for (std::size_t f = 0; f < format_count; ++f) {
    const format_descriptor& format = format_table[f];
    SCOPED_TRACE(format.name);
    const int decode = find_keyword(format.decode_keyword);
    // Stops here on -1, because the result is used as an index on the next line.
    ASSERT_GE(decode, 0);
    const keyword_entry& decoder = keyword_table()[decode];
    EXPECT_EQ(decoder.kind, command_kind::decode);
    EXPECT_EQ(decoder.format, &format);
    // The descriptor's place for the unpacked length decides the pattern: after the file as in
    // decode_doublemoon, before it as in decode_super_ghouls, and otherwise no number at all.
    const argument_pattern expected_pattern =
        format.unpacked_length == length_argument::after_file ? argument_pattern::offset_file_number
        : format.unpacked_length == length_argument::before_file
            ? argument_pattern::offset_number_file
            : argument_pattern::offset_file;
    EXPECT_EQ(decoder.pattern, expected_pattern);
    ++commands;
    // A keyword without an encoder, or an encoder without a keyword, fails here.
    EXPECT_EQ(format.encode_keyword != nullptr, format.encode != nullptr);
    // A format that can only be decoded, such as the one behind decode_pipedream, has nothing more
    // to check.
    if (format.encode_keyword == nullptr) continue;
    const int encode = find_keyword(format.encode_keyword);
    ASSERT_GE(encode, 0);
    const keyword_entry& encoder = keyword_table()[encode];
    EXPECT_EQ(encoder.kind, command_kind::encode);
    EXPECT_EQ(encoder.format, &format);
    EXPECT_EQ(encoder.pattern, argument_pattern::offset_number_file);
    // A format with an encoder must name a fit test, and the table entry must carry the same one.
    EXPECT_NE(format.fit, fit_test::none);
    EXPECT_EQ(encoder.fit, format.fit);
    ++commands;
  }
  const keyword_entry& insert = keyword_table()[find_keyword("insert")];
  EXPECT_EQ(insert.kind, command_kind::insert);
  EXPECT_EQ(insert.fit, fit_test::end_test);
  const keyword_entry& scan = keyword_table()[find_keyword("scan_sprite")];
  EXPECT_EQ(scan.kind, command_kind::scan);
  EXPECT_EQ(scan.pattern, argument_pattern::none);
  // The 2 are insert and scan_sprite. For the keywords listed in the usage test below this is 11
  // decode + 10 encode + 2 = 23. A table entry that belongs to no format makes the count too high
  // and fails.
  EXPECT_EQ(keyword_table().count, commands + 2);
}

// Every keyword's arguments, written in its pattern's order, reach the handler in their slots.
TEST(keyword_table, every_argument_pattern_parses) {
  // Runs over the table itself, so a new keyword is covered without a change here.
  for (const keyword_entry& entry : keyword_table()) {
    const std::string word = entry.word;
    std::string line;
    switch (entry.pattern) {
      case argument_pattern::offset_file:
        line = word + " 1a2b0 file.bin";
        break;
      case argument_pattern::offset_file_number:
        line = word + " 1a2b0 file.bin 800";
        break;
      case argument_pattern::offset_number_file:
        line = word + " 1a2b0 800 file.bin";
        break;
      case argument_pattern::none:
        line = word;
        break;
    }
    SCOPED_TRACE(line);
    std::FILE* script = file_holding(line + "\n");
    std::FILE* errors = std::tmpfile();
    reporter rep{stdout, errors};
    recording_handler handler;
    run_script(script, handler, rep);
    // The script line must come back unchanged. This works only because the numbers above are
    // already in the recorder's form; writing 0x800 for 800 would fail although it parses to the
    // same value.
    EXPECT_EQ(handler.calls, std::vector<std::string>{line});
    EXPECT_EQ(lines_of(errors), std::vector<std::string>{});
    std::fclose(script);
    std::fclose(errors);
  }
}

// Dispatch order is the order --help lists the keywords in; keywords of formats added later
// may follow, but these keep their order.
TEST(keyword_table, usage_lists_the_keywords_in_dispatch_order) {
  // Complete usage lines without their indentation, so a change to a keyword, its arguments or the
  // spacing between them fails too.
  const std::vector<std::string> expected = {
      "decode               packed_offset output_file",
      "decode_gb            packed_offset output_file",
      "decode_rampart       packed_offset output_file",
      "decode_gyruss        packed_offset output_file",
      "decode_oni2          packed_offset output_file",
      "decode_doublemoon    packed_offset output_file unpacked_length",
      "decode_pipedream     packed_offset output_file",
      "decode_sprite        packed_offset output_file",
      "decode_super_ghouls  packed_offset unpacked_length output_file",
      "decode_nametable     packed_offset output_file",
      "scan_sprite",
      "encode               packed_offset limit input_file",
      "encode_super_ghouls  packed_offset limit input_file",
      "encode_gb            packed_offset limit input_file",
      "encode_oni2          packed_offset limit input_file",
      "encode_sprite        packed_offset limit input_file",
      "encode_nametable     packed_offset limit input_file",
      "encode_rampart       packed_offset limit input_file",
      "encode_doublemoon    packed_offset limit input_file",
      "encode_gyruss        packed_offset limit input_file",
      "insert               packed_offset limit input_file",
      "decode_last_bible    packed_offset output_file",
      "encode_last_bible    packed_offset limit input_file",
  };
  std::FILE* out = std::tmpfile();
  print_usage(out);
  std::vector<std::string> listed;
  for (const std::string& line : lines_of(out)) {
    // Keyword lines are indented by two blanks; so are the options, which start with "--".
    if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ' && line[2] != '-') {
      // Drops the two blanks so that the line can be compared with the expected list.
      listed.push_back(line.substr(2));
    }
  }
  std::fclose(out);
  // Keeps only the expected lines, in the order the usage prints them. An added keyword is
  // filtered out wherever it stands, while a missing, repeated or moved one makes the lists
  // differ.
  std::vector<std::string> known;
  for (const std::string& line : listed) {
    if (std::find(expected.begin(), expected.end(), line) != expected.end()) known.push_back(line);
  }
  EXPECT_EQ(known, expected);
  // Covers the lines filtered out above: a keyword added to the table must appear in the usage as
  // well.
  EXPECT_EQ(listed.size(), keyword_table().count);
}

}  // namespace
}  // namespace romcodec

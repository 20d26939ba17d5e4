/*
 * Merges the keywords of the format table with the driver's own into one array sorted by order
 * number, and looks words up in it. The first call of keyword_table() builds the array; later
 * calls return the same list. Nothing changes it after that, so an index from find_keyword stays
 * valid for the rest of the run and can stand for the keyword in a command.
 */
#include "keywords.h"

#include <cstring>

namespace romcodec {
namespace {

// The driver's own commands, with their places among the formats' keywords.
struct driver_command {
  const char* word;
  unsigned order;
  argument_pattern pattern;
  command_kind kind;
  fit_test fit;
};

constexpr driver_command driver_commands[] = {
    {"scan_sprite", 10, argument_pattern::none, command_kind::scan, fit_test::none},
    {"insert", 20, argument_pattern::offset_number_file, command_kind::insert, fit_test::end_test},
};

constexpr std::size_t driver_command_count = sizeof driver_commands / sizeof driver_commands[0];
// A decode and an encode keyword per format, and the driver's commands.
constexpr std::size_t max_keyword_count = 2 * max_format_count + driver_command_count;

argument_pattern decode_pattern(length_argument length) {
  switch (length) {
    case length_argument::none:
      return argument_pattern::offset_file;
    case length_argument::after_file:
      return argument_pattern::offset_file_number;
    case length_argument::before_file:
      return argument_pattern::offset_number_file;
  }
  // Reached only by a value outside the enumeration, which is read like a format without a length.
  return argument_pattern::offset_file;
}

struct ordered_keyword {
  unsigned order;
  keyword_entry entry;
};

keyword_list build_table() {
  // Both arrays are static because the returned list only points into entries. There is room for
  // two keywords per format, so format_count must not exceed max_format_count.
  static ordered_keyword ordered[max_keyword_count];
  static keyword_entry entries[max_keyword_count];
  std::size_t count = 0;
  for (std::size_t f = 0; f < format_count; ++f) {
    const format_descriptor& format = format_table[f];
    ordered[count++] = {format.decode_order,
                        {format.decode_keyword, decode_pattern(format.unpacked_length),
                         command_kind::decode, &format, fit_test::none}};
    if (format.encode_keyword != nullptr) {
      ordered[count++] = {format.encode_order,
                          {format.encode_keyword, argument_pattern::offset_number_file,
                           command_kind::encode, &format, format.fit}};
    }
  }
  for (const driver_command& c : driver_commands) {
    ordered[count++] = {c.order, {c.word, c.pattern, c.kind, nullptr, c.fit}};
  }
  // Insertion by order; equal orders keep the order above.
  for (std::size_t i = 1; i < count; ++i) {
    const ordered_keyword moved = ordered[i];
    std::size_t j = i;
    // With orders 5 and 30 in place, an entry of order 10 shifts 30 one place up and lands between
    // them. The strict comparison is what keeps equal orders in sequence.
    for (; j > 0 && ordered[j - 1].order > moved.order; --j)
      ordered[j] = ordered[j - 1];
    ordered[j] = moved;
  }
  for (std::size_t i = 0; i < count; ++i)
    entries[i] = ordered[i].entry;
  return keyword_list{entries, count};
}

}  // namespace

const keyword_list& keyword_table() {
  static const keyword_list table = build_table();
  return table;
}

int find_keyword(const char* word) {
  const keyword_list& table = keyword_table();
  for (std::size_t i = 0; i < table.count; ++i) {
    if (std::strcmp(table[i].word, word) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace romcodec

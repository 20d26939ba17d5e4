#include "interpreter.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "keywords.h"

namespace romcodec {
namespace {

enum class word_state { word, too_long, holds_nul, end };

// Reads whitespace-separated words into a fixed buffer. A word longer than the buffer is
// consumed to its end and reported as too long; a UTF-8 byte-order mark that some editors
// put at the start of a text file is skipped.
class word_reader {
 public:
  explicit word_reader(std::FILE* in) : in_(in) {}

  word_state next() {
    if (at_start_) skip_byte_order_mark();
    int c = get();
    while (c != EOF && std::isspace(c))
      c = get();
    if (c == EOF) return word_state::end;
    length_ = 0;
    bool too_long = false;
    bool holds_nul = false;
    while (c != EOF && !std::isspace(c)) {
      if (length_ < max_word_length) {
        word_[length_++] = static_cast<char>(c);
        holds_nul = holds_nul || c == '\0';
      } else {
        too_long = true;
      }
      c = get();
    }
    word_[length_] = '\0';
    if (too_long) return word_state::too_long;
    return holds_nul ? word_state::holds_nul : word_state::word;
  }

  const char* word() const { return word_; }

  // The word as an error line may show it, NUL and control bytes written as \xNN.
  const char* shown_word() {
    escape_bytes(word_, length_, shown_, sizeof shown_);
    return shown_;
  }

 private:
  static constexpr int byte_order_mark[] = {0xEF, 0xBB, 0xBF};

  int get() { return pending_next_ < pending_count_ ? pending_[pending_next_++] : std::fgetc(in_); }

  void skip_byte_order_mark() {
    at_start_ = false;
    for (const int expected : byte_order_mark) {
      const int c = std::fgetc(in_);
      if (c == EOF) return;
      pending_[pending_count_++] = c;
      if (c != expected) return;
    }
    pending_count_ = 0;
  }

  std::FILE* in_;
  char word_[max_word_length + 1] = {};
  std::size_t length_ = 0;
  char shown_[4 * max_word_length + 1] = {};
  bool at_start_ = true;
  int pending_[sizeof byte_order_mark / sizeof byte_order_mark[0]] = {};
  int pending_count_ = 0;
  int pending_next_ = 0;
};

// At most this many warnings about words that look like keywords, so that a script in the
// wrong case does not bury the rest of the run's lines.
constexpr int max_near_keyword_warnings = 10;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class argument { packed_offset, limit, unpacked_length, output_file, input_file };

const char* argument_name(argument arg) {
  switch (arg) {
    case argument::packed_offset:
      return "packed_offset";
    case argument::limit:
      return "limit";
    case argument::unpacked_length:
      return "unpacked_length";
    case argument::output_file:
      return "output file name";
    case argument::input_file:
      return "input file name";
  }
  return "argument";
}

// The arguments of a pattern in script order; at most three.
struct argument_list {
  argument items[3];
  int count;
};

argument_list arguments_of(const keyword_entry& entry) {
  const argument file =
      entry.kind == command_kind::decode ? argument::output_file : argument::input_file;
  const argument second =
      entry.kind == command_kind::decode ? argument::unpacked_length : argument::limit;
  switch (entry.pattern) {
    case argument_pattern::offset_file:
      return {{argument::packed_offset, file}, 2};
    case argument_pattern::offset_file_number:
      return {{argument::packed_offset, file, argument::unpacked_length}, 3};
    case argument_pattern::offset_number_file:
      return {{argument::packed_offset, second, file}, 3};
    case argument_pattern::none:
      break;
  }
  return {{}, 0};
}

class script_runner {
 public:
  script_runner(std::FILE* script, command_handler& handler, reporter& rep)
      : reader_(script), handler_(handler), rep_(rep) {}

  void run() {
    for (;;) {
      // A keyword that ended the previous command's arguments is still in the reader.
      const word_state state = held_ ? word_state::word : reader_.next();
      held_ = false;
      if (state == word_state::end) return;
      if (state == word_state::too_long) {
        report_error(rep_, nullptr, nullptr,
                     "script word \"%.40s...\" is longer than %zu characters", reader_.word(),
                     max_word_length);
        continue;
      }
      if (state == word_state::holds_nul) {
        report_error(rep_, nullptr, nullptr, "script word \"%s\" holds a NUL byte",
                     reader_.shown_word());
        continue;
      }
      const int keyword = find_keyword(reader_.word());
      if (keyword >= 0) {
        run_command(keyword);
      } else {
        warn_if_near_keyword(reader_.word());
      }
    }
  }

 private:
  void run_command(int keyword) {
    const keyword_entry& entry = keyword_table()[keyword];
    command cmd{keyword, 0, 0, 0, file_name_};
    have_offset_ = false;
    failed_ = false;
    const argument_list args = arguments_of(entry);
    for (int i = 0; i < args.count; ++i) {
      if (!read_argument(entry, args.items[i], cmd)) break;
    }
    if (failed_) return;
    if (args.count > 0 && cmd.packed_offset >= first_unsupported_offset) {
      report_error(rep_, entry.word, &cmd.packed_offset,
                   "packed_offset %x is 0x80000000 or more, which is not supported",
                   static_cast<unsigned>(cmd.packed_offset));
      return;
    }
    handler_.run(cmd);
  }

  // Reads one argument into cmd. Returns false when the command's words end here: the
  // script is exhausted, or a keyword stands in the argument's place and starts the next
  // command. A malformed argument marks the command failed but lets its other words be read.
  bool read_argument(const keyword_entry& entry, argument arg, command& cmd) {
    const word_state state = reader_.next();
    if (state == word_state::end) {
      fail(entry, "the script ends before the %s", argument_name(arg));
      return false;
    }
    if (state == word_state::word && find_keyword(reader_.word()) >= 0) {
      fail(entry, "the keyword \"%s\" stands where the %s should be", reader_.word(),
           argument_name(arg));
      held_ = true;
      return false;
    }
    if (state == word_state::too_long) {
      fail(entry, "the %s is longer than %zu characters", argument_name(arg), max_word_length);
      return true;
    }
    if (state == word_state::holds_nul) {
      // No file name can hold one, and a number cannot either.
      fail(entry, "the %s \"%s\" holds a NUL byte", argument_name(arg), reader_.shown_word());
      return true;
    }
    if (arg == argument::output_file || arg == argument::input_file) {
      std::memcpy(file_name_, reader_.word(), std::strlen(reader_.word()) + 1);
      return true;
    }
    std::uint32_t value = 0;
    if (!parse_hex32(reader_.word(), value)) {
      fail(entry, "the %s \"%s\" is not a hexadecimal number of at most 32 bits",
           argument_name(arg), reader_.word());
      return true;
    }
    switch (arg) {
      case argument::packed_offset:
        cmd.packed_offset = value;
        offset_for_report_ = value;
        have_offset_ = true;
        break;
      case argument::limit:
        cmd.limit = value;
        break;
      default:
        cmd.unpacked_length = value;
        break;
    }
    return true;
  }

  // Keywords are lower-case with "_": a word that differs from one only in case or in a "-"
  // for a "_" is most likely meant as that keyword. Each such word is named once.
  void warn_if_near_keyword(const char* word) {
    if (near_keyword_count_ >= max_near_keyword_warnings) return;
    char folded[max_word_length + 1];
    std::size_t length = 0;
    for (; word[length] != '\0'; ++length) {
      const char c = word[length];
      folded[length] =
          c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    folded[length] = '\0';
    const int keyword = find_keyword(folded);
    if (keyword < 0) return;
    for (int i = 0; i < near_keyword_count_; ++i) {
      if (std::strcmp(near_keywords_[i], word) == 0) return;
    }
    std::memcpy(near_keywords_[near_keyword_count_++], word, length + 1);
    report_warning(rep_, nullptr, nullptr,
                   "script word \"%s\" is no keyword and is skipped; the keyword is \"%s\"", word,
                   keyword_table()[keyword].word);
  }

  // Reports the first problem of a command; later ones add nothing.
  template <typename... Args>
  void fail(const keyword_entry& entry, const char* format, Args... args) {
    if (!failed_) {
      // Only the packed_offset read so far, if any, names the command's place.
      report_error(rep_, entry.word, have_offset_ ? &offset_for_report_ : nullptr, format, args...);
    }
    failed_ = true;
  }

  word_reader reader_;
  command_handler& handler_;
  reporter& rep_;
  char file_name_[max_word_length + 1] = {};
  bool held_ = false;  // the last word read is a keyword still to run
  bool have_offset_ = false;
  bool failed_ = false;
  std::uint32_t offset_for_report_ = 0;
  char near_keywords_[max_near_keyword_warnings][max_word_length + 1] = {};
  int near_keyword_count_ = 0;
};

}  // namespace

bool parse_hex32(const char* word, std::uint32_t& value) {
  const char* p = word;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  if (*p == '\0') return false;
  std::uint64_t result = 0;
  for (; *p != '\0'; ++p) {
    const int digit = hex_digit(*p);
    if (digit < 0) return false;
    result = result * 16 + static_cast<std::uint64_t>(digit);
    if (result > 0xFFFFFFFFu) return false;
  }
  value = static_cast<std::uint32_t>(result);
  return true;
}

void run_script(std::FILE* script, command_handler& handler, reporter& rep) {
  script_runner(script, handler, rep).run();
  if (std::ferror(script)) {
    report_error(rep, nullptr, nullptr, "cannot read the script file: %s", std::strerror(errno));
  }
}

}  // namespace romcodec

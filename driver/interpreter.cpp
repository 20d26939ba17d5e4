#include "interpreter.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "keywords.h"

namespace romcodec {
namespace {

enum class word_state { word, too_long, end };

// Reads whitespace-separated words into a fixed buffer. A word longer than the buffer is
// consumed to its end and reported as too long.
class word_reader {
 public:
  explicit word_reader(std::FILE* in) : in_(in) {}

  word_state next() {
    int c = std::fgetc(in_);
    while (c != EOF && std::isspace(c))
      c = std::fgetc(in_);
    if (c == EOF) return word_state::end;
    std::size_t length = 0;
    bool too_long = false;
    while (c != EOF && !std::isspace(c)) {
      if (length < max_word_length) {
        word_[length++] = static_cast<char>(c);
      } else {
        too_long = true;
      }
      c = std::fgetc(in_);
    }
    word_[length] = '\0';
    return too_long ? word_state::too_long : word_state::word;
  }

  const char* word() const { return word_; }

 private:
  std::FILE* in_;
  char word_[max_word_length + 1] = {};
};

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
      const int keyword = find_keyword(reader_.word());
      if (keyword >= 0) run_command(keyword);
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

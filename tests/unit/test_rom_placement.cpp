// A placement happens whole or not at all. The failures no file system produces on demand
// (a write that stops halfway, a ROM that cannot even be put back) are injected here through
// a ROM file in memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "frames.h"
#include "keywords.h"
#include "rom_access.h"

namespace romcodec {
namespace {

namespace fs = std::filesystem;
using testing::read_stream;

using byte_vector = std::vector<byte>;

// A ROM in memory whose writes, reservations and size changes fail when told to.
class faulty_file : public memory_file {
 public:
  explicit faulty_file(const byte_vector& content) : memory_file(INT64_MAX) {
    memory_file::write_at(0, content.data(), content.size());
  }

  int write_at(std::int64_t offset, const byte* src, std::size_t count) override {
    ++writes;
    if (writes == failing_write) {
      // Like a full disk: part of the bytes land, then the write stops.
      memory_file::write_at(offset, src, count / 2);
      return ENOSPC;
    }
    if (writes > failing_write && later_writes_fail) return EIO;
    return memory_file::write_at(offset, src, count);
  }

  int reserve(std::int64_t offset, std::int64_t count) override {
    if (reserve_fails) {
      // Some room was found before the disk filled up.
      memory_file::reserve(offset, count / 2);
      return ENOSPC;
    }
    return memory_file::reserve(offset, count);
  }

  // Cutting the file back fails once a write has failed.
  int set_size(std::int64_t length) override {
    const bool failed_write = failing_write > 0 && writes >= failing_write;
    return size_changes_fail && failed_write ? EIO : memory_file::set_size(length);
  }

  int writes = 0;
  int failing_write = 0;  // 1 for the first write; 0 for none
  bool later_writes_fail = false;
  bool reserve_fails = false;
  bool size_changes_fail = false;
};

const byte_vector old_rom(0x40, 0xEE);
const byte_vector block = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b'};

struct fault_case {
  const char* name;
  std::int64_t offset;
  int failing_write;
  bool later_writes_fail;
  bool reserve_fails;
  bool size_changes_fail;
  int error;      // the placement's error
  bool restored;  // the ROM holds its old bytes and size afterwards
};

const fault_case fault_cases[] = {
    {"write_stops_inside_the_rom", 0x10, 1, false, false, false, ENOSPC, true},
    {"write_stops_where_the_block_extends_the_rom", 0x3a, 1, false, false, false, ENOSPC, true},
    {"write_stops_past_a_gap", 0x50, 1, false, false, false, ENOSPC, true},
    {"no_room_for_the_extension", 0x3a, 0, false, true, false, ENOSPC, true},
    {"old_bytes_cannot_be_put_back", 0x10, 1, true, false, false, ENOSPC, false},
    {"old_size_cannot_be_put_back", 0x50, 1, false, false, true, ENOSPC, false},
};

void PrintTo(const fault_case& c, std::ostream* os) {
  *os << c.name;
}

class placement_faults : public ::testing::TestWithParam<fault_case> {};

TEST_P(placement_faults, leave_the_rom_as_it_was_or_say_it_may_be_damaged) {
  const fault_case& c = GetParam();
  faulty_file file(old_rom);
  file.failing_write = c.failing_write;
  file.later_writes_fail = c.later_writes_fail;
  file.reserve_fails = c.reserve_fails;
  file.size_changes_fail = c.size_changes_fail;
  byte backup[max_block_size];
  rom_access rom(file, true, INT64_MAX, backup);
  const placement result = rom.place(c.offset, block.data(), block.size());
  EXPECT_EQ(result.error, c.error);
  EXPECT_EQ(result.restore_error != 0, !c.restored);
  EXPECT_FALSE(rom.changed());
  if (c.restored) {
    EXPECT_EQ(file.bytes(), old_rom);
  }
}

INSTANTIATE_TEST_SUITE_P(rom_access, placement_faults, ::testing::ValuesIn(fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(rom_access, places_a_block_inside_past_the_end_and_past_a_gap) {
  struct placed {
    std::int64_t offset;
    std::int64_t new_size;
  };
  for (const placed& p : {placed{0x10, 0x40}, placed{0x3a, 0x46}, placed{0x50, 0x5c}}) {
    SCOPED_TRACE(p.offset);
    faulty_file file(old_rom);
    byte backup[max_block_size];
    rom_access rom(file, true, INT64_MAX, backup);
    const placement result = rom.place(p.offset, block.data(), block.size());
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.old_size, 0x40);
    EXPECT_EQ(result.new_size, p.new_size);
    EXPECT_TRUE(rom.changed());
    byte_vector expected = old_rom;
    expected.resize(static_cast<std::size_t>(p.new_size), 0);
    std::copy(block.begin(), block.end(), expected.begin() + p.offset);
    EXPECT_EQ(file.bytes(), expected);
  }
}

TEST(rom_access, a_read_only_rom_takes_no_block) {
  faulty_file file(old_rom);
  byte backup[max_block_size];
  rom_access rom(file, false, INT64_MAX, backup);
  const placement result = rom.place(0, block.data(), block.size());
  EXPECT_TRUE(result.read_only);
  EXPECT_EQ(file.writes, 0);
  EXPECT_EQ(file.bytes(), old_rom);
}

// insert through the whole frame, on a ROM whose writes fail as each case says.
class failing_insert : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = romcodec::testing::new_test_folder("romcodec-placement");
    std::FILE* input = std::fopen((folder_ / "in.bin").string().c_str(), "wb");
    std::fwrite(block.data(), 1, block.size(), input);
    std::fclose(input);
    ws_ = std::make_unique<workspace>();
  }

  void TearDown() override { fs::remove_all(folder_); }

  // Runs `insert <offset> 7fffffff in.bin` and returns its standard output and error lines.
  std::string insert(faulty_file& file, std::uint32_t offset, std::string& out) {
    std::FILE* out_stream = std::tmpfile();
    std::FILE* err_stream = std::tmpfile();
    reporter rep{out_stream, err_stream};
    rom_access rom(file, true, INT64_MAX, ws_->rom_backup);
    file_store files(false, file_identity{}, file_identity{});
    run_state st{*ws_, rep, rom, files};
    const int keyword = find_keyword("insert");
    const std::string input = (folder_ / "in.bin").string();
    run_insert(st, keyword_table()[keyword],
               command{keyword, offset, 0x7fffffff, 0, input.c_str()});
    EXPECT_TRUE(rep.error_flag);
    out = read_stream(out_stream);
    std::string err = read_stream(err_stream);
    std::fclose(out_stream);
    std::fclose(err_stream);
    return err;
  }

  fs::path folder_;
  std::unique_ptr<workspace> ws_;
};

TEST_F(failing_insert, reports_the_failure_and_prints_no_report_line) {
  faulty_file file(old_rom);
  file.failing_write = 1;
  std::string out;
  EXPECT_EQ(insert(file, 0x3a, out), "error: insert 3a: cannot write the ROM file: " +
                                         std::string(std::strerror(ENOSPC)) + "\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(file.bytes(), old_rom);
}

TEST_F(failing_insert, names_the_bytes_that_may_be_damaged) {
  faulty_file file(old_rom);
  file.failing_write = 1;
  file.later_writes_fail = true;
  std::string out;
  EXPECT_EQ(insert(file, 0x10, out),
            "error: insert 10: cannot write the ROM file: " + std::string(std::strerror(ENOSPC)) +
                "; putting its old bytes back failed too (" + std::strerror(EIO) +
                "), so the ROM may be damaged in bytes 0x10 to 0x1b\n");
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace romcodec

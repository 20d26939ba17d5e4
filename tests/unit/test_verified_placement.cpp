// The encode frame decodes every packed block again before placing it. A block that does not
// give its input back is written nowhere, and the check leaves the shared buffers as the
// encoder left them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "frames.h"
#include "keywords.h"

namespace romcodec {
namespace {

namespace fs = std::filesystem;
using testing::read_stream;

constexpr byte history_mark = 0x77;
constexpr byte untouched_mark = 0x5A;

// A format whose block is its input as it stands; the broken one spoils the last byte.
encode_result copy_encode(byte_view in, byte_span dst, byte_span history, search_scratch&) {
  std::memcpy(dst.data, in.data, in.size);
  std::memset(history.data, history_mark, 16);
  return {codec_status::ok, in.size};
}

encode_result broken_encode(byte_view in, byte_span dst, byte_span history, search_scratch& t) {
  const encode_result result = copy_encode(in, dst, history, t);
  if (in.size > 0) dst.data[in.size - 1] ^= 0xFF;
  return result;
}

decode_result copy_decode(byte_view src, byte_span dst, std::int32_t, byte_span history) {
  std::memcpy(dst.data, src.data, src.size);
  std::memset(history.data, 0, history.size);
  return {codec_status::ok, src.size, src.size, 0, 0};
}

// encode_rampart's format with bytes packed as they are, by the given encoder.
format_descriptor copy_format(encode_function encode) {
  format_descriptor format = *find_format("rampart");
  format.decode = copy_decode;
  format.encode = encode;
  format.encode_reference = encode;
  return format;
}

const format_descriptor good_format = copy_format(copy_encode);
const format_descriptor broken_format = copy_format(broken_encode);

std::vector<byte> read_file(const fs::path& path) {
  std::vector<byte> data(fs::file_size(path));
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  std::fread(data.data(), 1, data.size(), file);
  std::fclose(file);
  return data;
}

void write_file(const fs::path& path, const std::vector<byte>& data) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), file);
  std::fclose(file);
}

class verified_placement : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = romcodec::testing::new_test_folder("romcodec-verify");
    old_folder_ = fs::current_path();
    fs::current_path(folder_);
    write_file("rom.bin", rom_before_);
    write_file("in.bin", input_);
    ws_ = std::make_unique<workspace>();
    std::memset(ws_->history_window, untouched_mark, history_buffer_size);
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    ASSERT_EQ(rom_.open("rom.bin", true), 0);
  }

  void TearDown() override {
    rom_.close();
    std::fclose(out_);
    std::fclose(err_);
    fs::current_path(old_folder_);
    fs::remove_all(folder_);
  }

  // Runs encode_rampart's frame with `format` in place of the rampart codec.
  void encode(const format_descriptor& format, std::uint32_t limit) {
    std::fclose(out_);
    std::fclose(err_);
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    rep_ = reporter{out_, err_};
    rom_access rom(rom_, true, INT64_MAX, ws_->rom_backup);
    file_store files(false, rom_.identity(), file_identity{});
    run_state st{*ws_, rep_, rom, files};
    const int keyword = find_keyword("encode_rampart");
    run_encode_with(st, keyword_table()[keyword], format,
                    command{keyword, 0x10, limit, 0, "in.bin"});
  }

  const std::vector<byte> rom_before_ = std::vector<byte>(256, 0xEE);
  const std::vector<byte> input_ = {'p', 'a', 'c', 'k', 'e', 'd', ' ', 'b', 'y', 't', 'e', 's'};
  fs::path folder_, old_folder_;
  std::unique_ptr<workspace> ws_;
  reporter rep_{nullptr, nullptr};
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  system_file rom_;
};

TEST_F(verified_placement, places_a_block_that_decodes_back) {
  encode(good_format, 0x100);
  EXPECT_EQ(read_stream(out_), "in.bin: 10 ==> 1c || 100\n");
  EXPECT_EQ(read_stream(err_), "");
  std::vector<byte> expected = rom_before_;
  std::copy(input_.begin(), input_.end(), expected.begin() + 0x10);
  EXPECT_EQ(read_file("rom.bin"), expected);
}

TEST_F(verified_placement, a_block_that_does_not_decode_back_goes_nowhere) {
  for (const std::uint32_t limit : {0x100u, 0x11u}) {  // one that would fit, one that would not
    SCOPED_TRACE(limit);
    encode(broken_format, limit);
    EXPECT_EQ(read_stream(out_), "");
    EXPECT_EQ(read_stream(err_),
              "error: encode_rampart 10: packed block does not decode back to its input\n");
    EXPECT_TRUE(rep_.error_flag);
    EXPECT_EQ(read_file("rom.bin"), rom_before_);
    EXPECT_FALSE(fs::exists("in.bin.enc"));
  }
}

TEST_F(verified_placement, the_check_leaves_the_shared_buffers_as_the_encoder_left_them) {
  encode(broken_format, 0x100);
  // The input, the spoiled block and the ring the encoder wrote are all still there; the
  // check decoded into buffers of its own.
  EXPECT_EQ(std::memcmp(ws_->source_buffer, input_.data(), input_.size()), 0);
  std::vector<byte> block = input_;
  block.back() ^= 0xFF;
  EXPECT_EQ(std::memcmp(ws_->work_buffer, block.data(), block.size()), 0);
  for (std::size_t i = 0; i < history_buffer_size; ++i) {
    ASSERT_EQ(ws_->history_window[i], i < 16 ? history_mark : untouched_mark) << i;
  }
}

}  // namespace
}  // namespace romcodec

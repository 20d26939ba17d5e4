// The format descriptors against the codecs they describe, and the lists built from them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "codec_test_support.h"

namespace romcodec {
namespace {

using namespace testing;

std::vector<const format_descriptor*> formats_with_encoders() {
  std::vector<const format_descriptor*> out;
  for (std::size_t f = 0; f < format_count; ++f) {
    if (format_table[f].encode != nullptr) out.push_back(&format_table[f]);
  }
  return out;
}

std::string name_of(const ::testing::TestParamInfo<const format_descriptor*>& info) {
  return info.param->name;
}

// The unpacked_length a decode command of this format would be given for n bytes.
std::int32_t length_argument_for(const format_descriptor& format, std::size_t n) {
  return format.unpacked_length == length_argument::none ? no_length : static_cast<std::int32_t>(n);
}

class descriptor : public ::testing::TestWithParam<const format_descriptor*> {};

// The largest input the descriptor names packs and decodes back; one unit more, an input
// that is not whole units and, where listed, the empty input are refused as it says.
TEST_P(descriptor, states_the_inputs_its_encoder_takes) {
  const format_descriptor& format = *GetParam();
  ASSERT_GE(format.input_unit, 1u);
  ASSERT_LE(format.largest_input, max_block_size);
  EXPECT_EQ(format.largest_input % format.input_unit, 0u);

  const bytes largest(format.largest_input, 0x00);
  const packed p = pack(format.name, largest);
  ASSERT_EQ(p.status, codec_status::ok);
  const unpacked u = unpack(format.name, p.block, length_argument_for(format, largest.size()));
  ASSERT_EQ(u.status, codec_status::ok);
  EXPECT_EQ(u.out, largest);

  if (format.largest_input + format.input_unit <= max_block_size) {
    const codec_status status =
        pack(format.name, bytes(format.largest_input + format.input_unit, 0x00)).status;
    EXPECT_NE(status, codec_status::ok);
    EXPECT_NE(refusal_text(format, status), nullptr);
  }
  if (format.input_unit > 1) {
    const codec_status status = pack(format.name, bytes(format.input_unit + 1, 0x00)).status;
    EXPECT_NE(status, codec_status::ok);
    EXPECT_NE(refusal_text(format, status), nullptr);
  }
  const packed empty = pack(format.name, bytes());
  if (refusal_text(format, codec_status::empty_input) != nullptr) {
    EXPECT_EQ(empty.status, codec_status::empty_input);
  } else {
    ASSERT_EQ(empty.status, codec_status::ok);
    EXPECT_EQ(unpack(format.name, empty.block, no_length).out, bytes());
  }
  for (const refusal& r : format.refusals.items) {
    if (r.status == codec_status::ok) break;
    EXPECT_NE(r.status, codec_status::packed_too_large);
    EXPECT_NE(r.text, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(formats, descriptor, ::testing::ValuesIn(formats_with_encoders()),
                         name_of);

TEST(format_table, names_each_format_once_and_finds_it_by_name) {
  for (std::size_t f = 0; f < format_count; ++f) {
    EXPECT_EQ(find_format(format_table[f].name), &format_table[f]) << format_table[f].name;
    EXPECT_NE(format_table[f].decode, nullptr);
  }
  EXPECT_EQ(find_format("Generic"), nullptr);
  EXPECT_EQ(find_format("none"), nullptr);
}

std::vector<std::string> words_of(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// The build reads the fuzz targets' formats from the descriptor table's source; what it
// read must be the table.
TEST(format_table, is_what_the_build_reads_for_the_fuzz_targets) {
  std::vector<std::string> decoders, encoders;
  for (std::size_t f = 0; f < format_count; ++f) {
    decoders.push_back(format_table[f].name);
    if (format_table[f].encode != nullptr) encoders.push_back(format_table[f].name);
  }
  EXPECT_EQ(words_of(ROMCODEC_FUZZ_DECODERS), decoders);
  EXPECT_EQ(words_of(ROMCODEC_FUZZ_ENCODERS), encoders);
}

}  // namespace
}  // namespace romcodec

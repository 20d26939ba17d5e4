// The format descriptors against the codecs they describe, and the lists built from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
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

// The largest input the descriptor names is one the format can represent: it packs and
// decodes back, unless its block outgrows 65,536 bytes. One unit more, an input that is not
// whole units and, where listed, the empty input are refused as the descriptor says.
TEST_P(descriptor, states_the_inputs_its_encoder_takes) {
  const format_descriptor& format = *GetParam();
  ASSERT_GE(format.input_unit, 1u);
  ASSERT_LE(format.largest_input, max_block_size);
  EXPECT_EQ(format.largest_input % format.input_unit, 0u);

  const bytes largest(format.largest_input, 0x00);
  const packed p = pack(format.name, largest);
  if (p.status == codec_status::ok) {
    const unpacked u = unpack(format.name, p.block, length_argument_for(format, largest.size()));
    ASSERT_EQ(u.status, codec_status::ok);
    EXPECT_EQ(u.out, largest);
  } else {
    EXPECT_EQ(p.status, codec_status::packed_too_large);
  }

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

// Kinds of input for the round trip: make(size) bytes, cut to what a format takes (size 0:
// one input unit).
struct input_kind {
  const char* name;
  std::size_t size;
  bytes (*make)(std::size_t n);
};

// Runs of every length around the byte run formats' cuts, between literal bytes.
bytes runs_around_the_cuts(std::size_t) {
  bytes out;
  for (std::size_t length :
       {1, 2, 3, 4, 125, 126, 127, 128, 129, 130, 252, 253, 254, 255, 256, 381, 382}) {
    out.insert(out.end(), length, static_cast<byte>(length));
    out.push_back(0xFF);
  }
  return out;
}

// Literal stretches of every length around the cuts at 64, 126 and 127, between runs.
bytes literals_around_the_cuts(std::size_t) {
  bytes out;
  for (std::size_t length : {1, 2, 63, 64, 65, 125, 126, 127, 128, 252, 253}) {
    const bytes stretch = seq(length, length);
    out.insert(out.end(), stretch.begin(), stretch.end());
    out.insert(out.end(), 3, 0xFF);
  }
  return out;
}

const input_kind input_kinds[] = {
    {"text", max_block_size, [](std::size_t n) { return text(n, 1); }},
    {"code", max_block_size, [](std::size_t n) { return code(n, 2); }},
    {"tiles", max_block_size, [](std::size_t n) { return tiles(n, 3); }},
    {"runs_and_noise", max_block_size, [](std::size_t n) { return runs_and_noise(n, 4); }},
    {"noise", max_block_size, [](std::size_t n) { return noise(n, 5); }},
    {"zeros", max_block_size, [](std::size_t n) { return run(n, 0x00); }},
    {"ff", max_block_size, [](std::size_t n) { return run(n, 0xFF); }},
    {"period_254", max_block_size, [](std::size_t n) { return periodic(n, 254, 6); }},
    {"period_256", 60000, [](std::size_t n) { return periodic(n, 256, 7); }},
    {"zeros_then_text", 14000,
     [](std::size_t n) {
       return cat({bytes(5000, 0), text(n - 5000, 8)});
     }},
    {"runs_around_the_cuts", 2600, runs_around_the_cuts},
    {"literals_around_the_cuts", 1200, literals_around_the_cuts},
    {"one_unit", 0, [](std::size_t n) { return noise(n, 9); }},
};

// Where the decoder stops in a block the encoder wrote: the count that makes the end offset
// of the decode report line.
std::size_t expected_consumed(const format_descriptor& format, std::size_t n, std::size_t size) {
  const std::string name = format.name;
  if (name == "doublemoon") return n / 8;       // the end of the mask section
  if (name == "super_ghouls") return size - 1;  // the closing 00 is not read
  return size;
}

// The input of a kind for a format: whole units, at most the format's largest input and no
// more than its block holds. Cut until the block fits 65,536 bytes, but never below half
// the size first tried, so that an encoder that refuses what it should pack shows.
bytes input_for(const format_descriptor& format, const input_kind& kind) {
  const std::size_t unit = format.input_unit;
  if (kind.size == 0) return kind.make(unit);
  const bytes full = kind.make(kind.size);
  std::size_t n = std::min(full.size(), format.largest_input) / unit * unit;
  const std::size_t floor = n / 2;
  for (;;) {
    const bytes input(full.begin(), full.begin() + static_cast<long>(n));
    const codec_status status = pack(format.name, input).status;
    if (status == codec_status::ok) return input;
    EXPECT_EQ(status, codec_status::packed_too_large) << n << " bytes";
    if (status != codec_status::packed_too_large || n <= floor) {
      ADD_FAILURE() << "no block of up to 65,536 bytes for " << n << " bytes or more";
      return bytes();
    }
    n -= std::max(unit, n / 16 / unit * unit);
  }
}

class round_trip
    : public ::testing::TestWithParam<std::tuple<const format_descriptor*, const input_kind*>> {};

// Every encoder's block decodes back to its input, alone and at the start of a read window
// of other bytes, the decoder stops where the format says, and it finds only the forms the
// packer writes, under a header that agrees.
TEST_P(round_trip, packs_every_kind_of_input_into_a_block_that_decodes_back) {
  const format_descriptor& format = *std::get<0>(GetParam());
  const bytes in = input_for(format, *std::get<1>(GetParam()));
  SCOPED_TRACE(std::to_string(in.size()) + " bytes");
  const packed p = pack(format.name, in, untouched_packed);
  ASSERT_EQ(p.status, codec_status::ok);
  EXPECT_EQ(p.past_dst, rep(guard_size, guard_byte));
  const std::int32_t length = length_argument_for(format, in.size());
  const unpacked alone = unpack(format.name, p.block, length);
  ASSERT_EQ(alone.status, codec_status::ok);
  EXPECT_EQ(alone.out, in);
  EXPECT_EQ(alone.consumed, expected_consumed(format, in.size(), p.block.size()));
  EXPECT_EQ(alone.special_codes, 0u);
  EXPECT_TRUE(alone.packer_forms);
  EXPECT_TRUE(alone.header_agrees);
  if (format.reports_data_end) {
    EXPECT_EQ(alone.data_end, p.block.size());
  }
  const unpacked windowed =
      unpack_in_window(format.name, p.block, length, std::max(p.block.size(), read_window_size));
  ASSERT_EQ(windowed.status, codec_status::ok);
  EXPECT_EQ(windowed.out, in);
  EXPECT_EQ(windowed.consumed, alone.consumed);
  EXPECT_EQ(windowed.data_end, alone.data_end);
  EXPECT_TRUE(windowed.packer_forms);
  EXPECT_TRUE(windowed.header_agrees);
}

std::vector<const input_kind*> every_input_kind() {
  std::vector<const input_kind*> out;
  for (const input_kind& kind : input_kinds)
    out.push_back(&kind);
  return out;
}

INSTANTIATE_TEST_SUITE_P(formats, round_trip,
                         ::testing::Combine(::testing::ValuesIn(formats_with_encoders()),
                                            ::testing::ValuesIn(every_input_kind())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)->name) + "_" +
                                  std::get<1>(info.param)->name;
                         });

// Blocks that decode but that no exact packer writes: each breaks one rule of its format's
// vocabulary, or has a header that disagrees with what the block holds.
struct foreign_block {
  const char* what;
  const char* format;
  std::int32_t unpacked_length;
  bool packer_forms;
  bool header_agrees;
  bytes block;
};

// "00 4F ..." as bytes.
bytes hex(const char* text) {
  bytes out;
  std::istringstream in(text);
  for (unsigned value; in >> std::hex >> value;)
    out.push_back(static_cast<byte>(value));
  return out;
}

// A row's entries that no fill pair covers, all different.
bytes row_of_entries(std::size_t entries) {
  return seq(0x10, 2 * entries);
}

const foreign_block foreign_blocks[] = {
    {"gb empty literal before the end", "gb", no_length, false, true, hex("00 04 00 01 41 00")},
    {"gb copy of 1 byte", "gb", no_length, false, true, hex("00 06 02 41 42 81 01 00")},
    {"gb copy from 0 back", "gb", no_length, false, true, hex("00 06 02 41 42 82 00 00")},
    {"gb no closing 00", "gb", no_length, false, true, hex("00 03 02 41 42")},
    {"gb count ending inside a copy", "gb", no_length, false, false, hex("00 04 02 41 42 82 01")},
    {"gb as the packer writes it", "gb", no_length, true, true, hex("00 06 02 41 42 82 01 00")},
    {"generic count 0", "generic", no_length, false, true, hex("01 41 80 00 41 00")},
    {"generic pattern of 3 words", "generic", no_length, false, true,
     hex("8C 01 41 42 43 44 45 46 00")},
    {"generic copy from where it writes", "generic", no_length, false, true,
     hex("02 41 42 FC 02 02 00 00")},
    {"generic as the packer writes it", "generic", no_length, true, true,
     hex("02 41 42 FC 02 00 00 00")},
    {"rampart run of 2", "rampart", no_length, false, true, hex("02 41 FF")},
    {"rampart literal op 80", "rampart", no_length, false, true,
     cat({hex("80"), seq(0, 256), hex("FF")})},
    {"rampart run of 127", "rampart", no_length, true, true, hex("7F 41 FF")},
    {"gyruss code 7F", "gyruss", no_length, false, true, hex("7F 01 02 03 03 41 FF")},
    {"gyruss empty literal", "gyruss", no_length, false, true, hex("80 03 41 FF")},
    {"last_bible long repeat of 2 copies", "last_bible", no_length, false, true,
     hex("03 00 E0 00 41")},
    {"last_bible last op past the length", "last_bible", no_length, true, false,
     hex("02 00 81 41 42")},
    {"last_bible short repeat", "last_bible", no_length, true, true, hex("02 00 C0 41")},
    {"oni2 first code a repeat", "oni2", no_length, false, true, hex("04 00 F0")},
    {"oni2 literal equal to the code before", "oni2", no_length, false, true, hex("04 00 00 30")},
    {"oni2 set bits after the last code", "oni2", no_length, false, true, hex("04 00 06 11")},
    {"oni2 odd header", "oni2", no_length, true, false, hex("05 00 07")},
    {"oni2 as the packer writes it", "oni2", no_length, true, true, hex("04 00 06 10")},
    {"doublemoon data byte 00", "doublemoon", 8, false, true, hex("80 00")},
    {"doublemoon part of a group", "doublemoon", 4, false, true, hex("00")},
    {"doublemoon as the packer writes it", "doublemoon", 8, true, true, hex("80 41")},
    {"sprite literal equal to the common byte", "sprite", no_length, false, true,
     hex("7F 41 41 00")},
    {"sprite as the packer writes it", "sprite", no_length, true, true, hex("7F 41 42 00")},
    {"super_ghouls common byte nowhere", "super_ghouls", 8, false, true,
     hex("FF 00 01 02 03 04 05 06 07 08 00")},
    {"super_ghouls literal equal to the common byte", "super_ghouls", 8, false, true,
     hex("80 41 41 00")},
    {"super_ghouls no closing 00", "super_ghouls", 8, false, true, hex("80 41 42 FF")},
    {"super_ghouls part of a group", "super_ghouls", 4, false, true, hex("80 41 42 00")},
    {"super_ghouls as the packer writes it", "super_ghouls", 8, true, true, hex("80 41 42 00")},
    {"nametable pair filling one entry", "nametable", no_length, false, true,
     cat({hex("01 00 80 AA BB"), row_of_entries(15), hex("FF")})},
    {"nametable pairs filling one entry twice", "nametable", no_length, false, true,
     cat({hex("02 00 C0 AA BB 00 60 CC DD"), row_of_entries(13), hex("FF")})},
    {"nametable end byte 80", "nametable", no_length, false, true,
     cat({hex("00"), row_of_entries(16), hex("80")})},
    {"nametable as the packer writes it", "nametable", no_length, true, true,
     cat({hex("01 00 C0 AA BB"), row_of_entries(14), hex("FF")})},
};

TEST(decoders, tell_the_forms_and_headers_the_exact_packers_write_from_others) {
  for (const foreign_block& c : foreign_blocks) {
    SCOPED_TRACE(c.what);
    const unpacked u = unpack(c.format, c.block, c.unpacked_length);
    ASSERT_EQ(u.status, codec_status::ok);
    EXPECT_EQ(u.packer_forms, c.packer_forms);
    EXPECT_EQ(u.header_agrees, c.header_agrees);
  }
}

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

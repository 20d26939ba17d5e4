// The C API over the format table: argument checks, status translation, and the check that
// every packed block decodes back before a caller sees it.
#define ROMCODEC_BUILDING_LIBRARY
#include "romcodec.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "formats.h"

using namespace romcodec;

// One thread's packing state: the fast searches' tables, the ring the last_bible encoder
// fills, and the room where each packed block is decoded again.
struct romcodec_context {
  // Raw aligned bytes rather than a search_scratch object keep the struct trivially constructible,
  // which the assertion below demands. romcodec_encode turns them into a search_scratch through
  // search_scratch_in on each call.
  alignas(search_scratch_alignment) byte search_memory[search_scratch_size];
  byte history[history_ring_size];
  // Holds the block decoded back, apart from the caller's dst. romcodec_encode refuses inputs
  // above max_block_size, so the decoded copy of an accepted input fits here.
  byte check_output[max_block_size];
  byte check_history[history_ring_size];
};

// Zero-filled memory is a ready context: calloc is all that creating one takes.
static_assert(std::is_trivially_default_constructible_v<romcodec_context>,
              "a context must need no constructor");

namespace {

// The public functions that take a format number look it up here, so a number outside 0 to
// format_count - 1 becomes null and each caller chooses its own answer for it. The sign is tested
// before the cast because a negative int would turn into a huge unsigned value.
const format_descriptor* format_at(int format) {
  if (format < 0 || static_cast<std::size_t>(format) >= format_count) return nullptr;
  return &format_table[format];
}

romcodec_status status_of(codec_status status) {
  switch (status) {
    case codec_status::ok:
      return ROMCODEC_OK;
    case codec_status::reads_past_input:
      return ROMCODEC_READS_PAST_INPUT;
    case codec_status::output_overflow:
      return ROMCODEC_OUTPUT_OVERFLOW;
    case codec_status::copy_before_start:
      return ROMCODEC_COPY_BEFORE_START;
    case codec_status::copy_past_output:
      return ROMCODEC_COPY_PAST_OUTPUT;
    case codec_status::bad_unpacked_length:
      return ROMCODEC_BAD_UNPACKED_LENGTH;
    case codec_status::packed_too_large:
      return ROMCODEC_PACKED_TOO_LARGE;
    case codec_status::odd_length:
      return ROMCODEC_ODD_LENGTH;
    case codec_status::partial_group:
      return ROMCODEC_PARTIAL_GROUP;
    case codec_status::partial_row:
      return ROMCODEC_PARTIAL_ROW;
    case codec_status::too_long_for_header:
      return ROMCODEC_TOO_LONG_FOR_HEADER;
    case codec_status::empty_input:
      return ROMCODEC_EMPTY_INPUT;
  }
  // Reached only if status holds a value that is none of the enumerators above. Without this
  // return, control would run off the end of a function that must return a value, which is
  // undefined behaviour.
  return ROMCODEC_PACKED_TOO_LARGE;
}

// A pointer may be null only where there are no bytes behind it.
bool bytes_given(const void* data, std::size_t size) {
  return data != nullptr || size == 0;
}

// Cuts a size down to the limit instead of refusing it: with a limit of 65,536, a size of 70,000
// becomes 65,536 and 100 stays 100.
std::size_t at_most(std::size_t size, std::size_t limit) {
  return size < limit ? size : limit;
}

}  // namespace

extern "C" {

const char* romcodec_version_string(void) {
  return ROMCODEC_VERSION_STRING;
}

unsigned romcodec_version_number(void) {
  return ROMCODEC_VERSION_NUMBER;
}

int romcodec_format_count(void) {
  return static_cast<int>(format_count);
}

const char* romcodec_format_name(int format) {
  const format_descriptor* entry = format_at(format);
  return entry != nullptr ? entry->name : nullptr;
}

// A format's number is its index in format_table, so the pointer found minus the table's start
// gives it back. Both a null name and an unknown one give -1, which format_at rejects in turn.
int romcodec_format_find(const char* name) {
  if (name == nullptr) return -1;
  const format_descriptor* entry = find_format(name);
  return entry != nullptr ? static_cast<int>(entry - format_table) : -1;
}

// Gives 0 both for a format that can only be unpacked and for a number that names no format.
int romcodec_format_has_encoder(int format) {
  const format_descriptor* entry = format_at(format);
  return entry != nullptr && entry->encode != nullptr;
}

int romcodec_format_needs_unpacked_length(int format) {
  const format_descriptor* entry = format_at(format);
  return entry != nullptr && entry->unpacked_length != length_argument::none;
}

// Gives 0 for an unknown format, so a caller must test the result before dividing by it.
size_t romcodec_format_input_unit(int format) {
  const format_descriptor* entry = format_at(format);
  return entry != nullptr ? entry->input_unit : 0;
}

size_t romcodec_format_largest_input(int format) {
  const format_descriptor* entry = format_at(format);
  return entry != nullptr ? entry->largest_input : 0;
}

// The strings are literals and must not be freed. A C caller can pass an integer that is no
// enumerator, and that falls out of the switch to the last line.
const char* romcodec_status_message(romcodec_status status) {
  switch (status) {
    case ROMCODEC_OK:
      return "no error";
    case ROMCODEC_UNKNOWN_FORMAT:
      return "no format has this number";
    case ROMCODEC_NO_ENCODER:
      return "this format can only be unpacked";
    case ROMCODEC_UNKNOWN_MODE:
      return "the packing mode is neither exact nor smallest";
    case ROMCODEC_MODE_UNAVAILABLE:
      return "this packing mode is not available for this format";
    case ROMCODEC_NULL_ARGUMENT:
      return "a null pointer was given where bytes, a result or a context belong";
    case ROMCODEC_READS_PAST_INPUT:
      return "the packed block runs past the bytes given or the 0x8000-byte window";
    case ROMCODEC_OUTPUT_OVERFLOW:
      return "the packed block unpacks to more bytes than the output holds";
    case ROMCODEC_COPY_BEFORE_START:
      return "a copy reaches back before the first byte of the output";
    case ROMCODEC_COPY_PAST_OUTPUT:
      return "a copy's source runs past the end of the output";
    case ROMCODEC_BAD_UNPACKED_LENGTH:
      return "unpacked_length is above 0x10000";
    case ROMCODEC_INPUT_TOO_LONG:
      return "the input is longer than 65,536 bytes";
    case ROMCODEC_PACKED_TOO_LARGE:
      return "the packed block would not fit the output, 65,536 bytes or its length field";
    case ROMCODEC_ODD_LENGTH:
      return "this format packs whole byte pairs";
    case ROMCODEC_PARTIAL_GROUP:
      return "this format packs whole groups of 8 bytes";
    case ROMCODEC_PARTIAL_ROW:
      return "this format packs whole rows of 32 bytes";
    case ROMCODEC_TOO_LONG_FOR_HEADER:
      return "the input is longer than this format's header can hold";
    case ROMCODEC_EMPTY_INPUT:
      return "this format has no block for an empty input";
    case ROMCODEC_NOT_DECODED_BACK:
      return "the packed block does not decode back to its input";
  }
  return "unknown status";
}

// The caller owns the context and gives it back through romcodec_context_free. If calloc fails the
// result is null, which romcodec_encode answers with ROMCODEC_NULL_ARGUMENT.
romcodec_context* romcodec_context_create(void) {
  return static_cast<romcodec_context*>(std::calloc(1, sizeof(romcodec_context)));
}

// Null is accepted, because std::free ignores it.
void romcodec_context_free(romcodec_context* context) {
  std::free(context);
}

// Needs no context: the ring it hands to the decoder lives on its own stack. The decoder writes
// straight into dst, so after an error the contents of dst are not to be relied on.
romcodec_status romcodec_decode(int format, const void* src, size_t src_size, void* dst,
                                size_t dst_capacity, size_t unpacked_length,
                                romcodec_decoded* result) {
  // Tested before everything else because the next line writes through it. Every later error
  // return then leaves a zeroed result.
  if (result == nullptr) return ROMCODEC_NULL_ARGUMENT;
  *result = romcodec_decoded{};
  const format_descriptor* entry = format_at(format);
  if (entry == nullptr) return ROMCODEC_UNKNOWN_FORMAT;
  if (!bytes_given(src, src_size) || !bytes_given(dst, dst_capacity)) {
    return ROMCODEC_NULL_ARGUMENT;
  }
  // Formats that take no length skip this test, so their callers may pass any value. For the
  // others it comes before the cast to std::int32_t below, which therefore cannot change the
  // value. Exactly max_block_size is allowed.
  if (entry->unpacked_length != length_argument::none && unpacked_length > max_block_size) {
    return ROMCODEC_BAD_UNPACKED_LENGTH;
  }
  // Only last_bible reads a ring, and only its first history_ring_size bytes.
  byte ring[history_ring_size];
  // Oversized buffers are cut, not refused: the decoder sees at most read_window_size bytes of src
  // and may fill at most max_block_size bytes of dst.
  const decode_result decoded =
      entry->decode(byte_view{static_cast<const byte*>(src), at_most(src_size, read_window_size)},
                    byte_span{static_cast<byte*>(dst), at_most(dst_capacity, max_block_size)},
                    static_cast<std::int32_t>(unpacked_length), byte_span{ring, sizeof ring});
  if (decoded.status != codec_status::ok) return status_of(decoded.status);
  *result =
      romcodec_decoded{decoded.produced, decoded.consumed, decoded.data_end, decoded.special_codes};
  return ROMCODEC_OK;
}

// An input_size above max_block_size gets the bound for max_block_size, since romcodec_encode
// takes no longer input. The result is 0 where nothing can be packed: an unknown format or one
// without an encoder.
size_t romcodec_encode_bound(int format, size_t input_size) {
  const format_descriptor* entry = format_at(format);
  if (entry == nullptr || entry->encode == nullptr) return 0;
  return entry->packed_bound(at_most(input_size, max_block_size));
}

// Packs into dst, then decodes the block into the context's check buffers and compares it with
// src. The context is written throughout, so two threads must not use the same one at once. The
// input is needed again after dst is filled, so src and dst must not overlap.
romcodec_status romcodec_encode(romcodec_context* context, int format, romcodec_mode mode,
                                const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                size_t* packed_size) {
  if (packed_size == nullptr) return ROMCODEC_NULL_ARGUMENT;
  *packed_size = 0;
  const format_descriptor* entry = format_at(format);
  if (entry == nullptr) return ROMCODEC_UNKNOWN_FORMAT;
  // Comes before the encoder test, so a null context is reported as ROMCODEC_NULL_ARGUMENT even
  // for a format that can only be unpacked.
  if (context == nullptr || !bytes_given(src, src_size) || !bytes_given(dst, dst_capacity)) {
    return ROMCODEC_NULL_ARGUMENT;
  }
  if (entry->encode == nullptr) return ROMCODEC_NO_ENCODER;
  encode_function encode = nullptr;
  switch (mode) {
    case ROMCODEC_EXACT:
      encode = entry->encode;
      break;
    case ROMCODEC_SMALLEST:
      encode = entry->shortest;
      if (encode == nullptr) return ROMCODEC_MODE_UNAVAILABLE;
      break;
    // The mode comes from C, where the enum can hold any integer, so other values are turned away
    // before encode is called while still null.
    default:
      return ROMCODEC_UNKNOWN_MODE;
  }
  // Refused rather than cut as the output capacity is: packing only the first part would yield a
  // valid block that silently lacks the rest of the input.
  if (src_size > max_block_size) return ROMCODEC_INPUT_TOO_LONG;
  const byte_view input{static_cast<const byte*>(src), src_size};
  byte* block = static_cast<byte*>(dst);
  const encode_result packed =
      encode(input, byte_span{block, at_most(dst_capacity, max_block_size)},
             byte_span{context->history, sizeof context->history},
             search_scratch_in(context->search_memory));
  if (packed.status != codec_status::ok) return status_of(packed.status);
  const decode_check_buffers check{byte_span{context->check_output, max_block_size},
                                   byte_span{context->check_history, history_ring_size}};
  // On a mismatch the block is already in dst, but *packed_size is still 0, so only a checked
  // block is ever reported with a size.
  if (!decodes_back(*entry, byte_view{block, packed.packed_size}, input, check)) {
    return ROMCODEC_NOT_DECODED_BACK;
  }
  *packed_size = packed.packed_size;
  return ROMCODEC_OK;
}

}  // extern "C"

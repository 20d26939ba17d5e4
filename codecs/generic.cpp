// Placeholder until the format is built.
#include "codecs.h"

namespace romcodec {

decode_result decode_generic(byte_view, byte_span) { return decode_result{codec_status::not_built, 0, 0, 0, 0}; }

encode_result encode_generic(byte_view, byte_span, generic_match_tables&) { return encode_result{codec_status::not_built, 0}; }

encode_result encode_generic_reference(byte_view, byte_span) { return encode_result{codec_status::not_built, 0}; }

}  // namespace romcodec

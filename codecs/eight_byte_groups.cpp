// Placeholder until the format is built.
#include "codecs.h"

namespace romcodec {

decode_result decode_sprite(byte_view, byte_span) { return decode_result{codec_status::not_built, 0, 0, 0, 0}; }

encode_result encode_sprite(byte_view, byte_span) { return encode_result{codec_status::not_built, 0}; }

decode_result decode_super_ghouls(byte_view, byte_span, std::int32_t) { return decode_result{codec_status::not_built, 0, 0, 0, 0}; }

encode_result encode_super_ghouls(byte_view, byte_span) { return encode_result{codec_status::not_built, 0}; }

}  // namespace romcodec

// Placeholder until the format is built.
#include "codecs.h"

namespace romcodec {

decode_result decode_last_bible(byte_view, byte_span, byte_span) { return decode_result{codec_status::not_built, 0, 0, 0, 0}; }

encode_result encode_last_bible(byte_view, byte_span, byte_span, last_bible_match_tables&) { return encode_result{codec_status::not_built, 0}; }

encode_result encode_last_bible_reference(byte_view, byte_span, byte_span) { return encode_result{codec_status::not_built, 0}; }

}  // namespace romcodec

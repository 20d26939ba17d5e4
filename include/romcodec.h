/* romcodec: the packed formats of ROM images, as a C library.
 *
 * Every format unpacks and, all but pipedream, packs a block of at most 65,536 bytes. Formats
 * are numbered 0 to romcodec_format_count() - 1; romcodec_format_find() gives a format's
 * number from its name ("generic", "gb", "last_bible", ...). A number stays the same within a
 * major version; new formats are added at the end.
 *
 * Contract shared by every function:
 * - No function reads outside the bytes it is given nor writes outside the bytes it may write.
 * - No global state: every function may be called from any thread at once, except that one
 *   romcodec_context serves one call at a time (one context per thread).
 * - No function allocates, except romcodec_context_create(); none prints or touches a file.
 *
 * Valid C99 and C++. */
#ifndef ROMCODEC_H
#define ROMCODEC_H

#include <stddef.h>

#define ROMCODEC_VERSION_MAJOR 1
#define ROMCODEC_VERSION_MINOR 0
#define ROMCODEC_VERSION_PATCH 0
#define ROMCODEC_VERSION_NUMBER \
  (ROMCODEC_VERSION_MAJOR * 10000 + ROMCODEC_VERSION_MINOR * 100 + ROMCODEC_VERSION_PATCH)
#define ROMCODEC_VERSION_STRING "1.0.0"

/* The largest unpacked block and the largest packed block. */
#define ROMCODEC_MAX_BLOCK_SIZE 65536
/* A decoder reads at most this many bytes of what it is given: a block must lie within them. */
#define ROMCODEC_READ_WINDOW 0x8000

#if defined(ROMCODEC_BUILDING_LIBRARY) && defined(__GNUC__) && !defined(_WIN32)
#define ROMCODEC_API __attribute__((visibility("default")))
#else
#define ROMCODEC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a call did. 0 is success; every other value is a failure that wrote nothing a caller
 * may use (dst then holds nothing meaningful). */
typedef enum romcodec_status {
  ROMCODEC_OK = 0,
  /* Arguments. */
  ROMCODEC_UNKNOWN_FORMAT = 1,   /* no format has this number */
  ROMCODEC_NO_ENCODER = 2,       /* the format can only be unpacked (pipedream) */
  ROMCODEC_UNKNOWN_MODE = 3,     /* the mode is neither exact nor smallest */
  ROMCODEC_MODE_UNAVAILABLE = 4, /* this build has no packer for the mode */
  ROMCODEC_NULL_ARGUMENT = 5,    /* a null pointer where bytes, a result or a context belong */
  /* Unpacking. */
  ROMCODEC_READS_PAST_INPUT = 10,    /* the block runs past the bytes given (or the window) */
  ROMCODEC_OUTPUT_OVERFLOW = 11,     /* the block unpacks to more than dst holds */
  ROMCODEC_COPY_BEFORE_START = 12,   /* a copy reaches back before the first byte produced */
  ROMCODEC_COPY_PAST_OUTPUT = 13,    /* a copy's source runs past the end of dst */
  ROMCODEC_BAD_UNPACKED_LENGTH = 14, /* unpacked_length is above 65,536 */
  /* Packing. */
  ROMCODEC_INPUT_TOO_LONG = 20,      /* the input has more than 65,536 bytes */
  ROMCODEC_PACKED_TOO_LARGE = 21,    /* the block would not fit dst, 65,536 bytes or its header */
  ROMCODEC_ODD_LENGTH = 22,          /* the format packs whole byte pairs */
  ROMCODEC_PARTIAL_GROUP = 23,       /* the format packs whole groups of 8 bytes */
  ROMCODEC_PARTIAL_ROW = 24,         /* the format packs whole rows of 32 bytes */
  ROMCODEC_TOO_LONG_FOR_HEADER = 25, /* the input is longer than the format's header can say */
  ROMCODEC_EMPTY_INPUT = 26,         /* the format has no block for an empty input */
  ROMCODEC_NOT_DECODED_BACK = 27     /* the block did not unpack to the input: not returned */
} romcodec_status;

/* How to pack: the format's defined bytes, or the shortest block its decoder reads back. */
typedef enum romcodec_mode { ROMCODEC_EXACT = 0, ROMCODEC_SMALLEST = 1 } romcodec_mode;

/* What romcodec_decode() found. */
typedef struct romcodec_decoded {
  size_t produced;      /* bytes written to the start of dst */
  size_t consumed;      /* bytes of src the block spans: its end is src + consumed */
  size_t data_end;      /* doublemoon: where its data section ends; 0 for every other format */
  size_t special_codes; /* gyruss: the 7F codes met, each of which the tool shows a notice for */
} romcodec_decoded;

/* Search tables and scratch buffers for packing: one per thread, created once. */
typedef struct romcodec_context romcodec_context;

/* The library's version as "MAJOR.MINOR.PATCH"; never null. */
ROMCODEC_API const char* romcodec_version_string(void);
/* The library's version as MAJOR * 10000 + MINOR * 100 + PATCH. */
ROMCODEC_API unsigned romcodec_version_number(void);

/* The number of formats. */
ROMCODEC_API int romcodec_format_count(void);
/* The format's name, or null when no format has this number. */
ROMCODEC_API const char* romcodec_format_name(int format);
/* The number of the format named `name` (exact, case-sensitive), or -1; never reads past its
 * terminating zero. */
ROMCODEC_API int romcodec_format_find(const char* name);
/* 1 when the format can be packed, 0 when not or when no format has this number. */
ROMCODEC_API int romcodec_format_has_encoder(int format);
/* 1 when the format's decoder needs unpacked_length, 0 otherwise. */
ROMCODEC_API int romcodec_format_needs_unpacked_length(int format);
/* The length that every packed input must be a multiple of (1, 2, 8 or 32); 0 when unknown. */
ROMCODEC_API size_t romcodec_format_input_unit(int format);
/* The longest input the format can pack; 0 when it has no encoder or no such format. */
ROMCODEC_API size_t romcodec_format_largest_input(int format);

/* The message for a status, one short lower-case phrase; never null. */
ROMCODEC_API const char* romcodec_status_message(romcodec_status status);

/* A new context, or null when memory is short. Free it with romcodec_context_free(). */
ROMCODEC_API romcodec_context* romcodec_context_create(void);
/* Frees a context; null does nothing. */
ROMCODEC_API void romcodec_context_free(romcodec_context* context);

/* Unpacks the block at src into dst. Never reads outside src nor past its first
 * ROMCODEC_READ_WINDOW bytes, never writes outside dst. unpacked_length is read only by the
 * formats that need it. src and dst must not overlap. Bytes of dst that a block reads before
 * producing them are what dst held. On success fills *result (on failure zeroes it); dst needs
 * ROMCODEC_MAX_BLOCK_SIZE bytes to take any block. */
ROMCODEC_API romcodec_status romcodec_decode(int format, const void* src, size_t src_size,
                                             void* dst, size_t dst_capacity, size_t unpacked_length,
                                             romcodec_decoded* result);

/* The largest packed block of an input of input_size bytes: a dst of that capacity never fails
 * for lack of room. At most ROMCODEC_MAX_BLOCK_SIZE; 0 when the format has no encoder. */
ROMCODEC_API size_t romcodec_encode_bound(int format, size_t input_size);

/* Packs src[0 .. src_size) into dst, then unpacks the block again and compares it with src:
 * a block that does not give src back is never returned. Never reads outside src, never writes
 * outside dst; src and dst must not overlap. Uses the context's tables, so one context serves
 * one call at a time. On success stores the block's size in *packed_size (on failure 0). */
ROMCODEC_API romcodec_status romcodec_encode(romcodec_context* context, int format,
                                             romcodec_mode mode, const void* src, size_t src_size,
                                             void* dst, size_t dst_capacity, size_t* packed_size);

#ifdef __cplusplus
}
#endif

#endif /* ROMCODEC_H */

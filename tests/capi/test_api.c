/* The C API as a C program sees it, through the shared library: formats, round trips over
 * every format, the bound, every status, and contexts used from several threads at once. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "romcodec.h"

/* Checks the library's public calls against tables of expected values and against its own round
   trips, counting mistakes here instead of stopping at the first. The tests run one after another
   on the main thread and share three block-sized buffers and one random stream, so each must fill
   what it reads, and their order decides which random bytes each gets. The thread test keeps its
   buffers and generator state per job, and its workers report through the job, because this
   counter has no lock. The exit status is nonzero when the counter is. */
static int failures = 0;

/* Evaluates the condition once, so calls with effects, such as pthread_create() below, can stand
   inside it. The do-while makes the whole a single statement, which lets it be the body of a loop
   without braces. A failure doesn't leave the function: code after a check still runs and must
   cope with what failed. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      ++failures;                                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
    }                                                                               \
  } while (0)

/* The call's result is kept in got_ so that the call runs once although its value is used four
   times. The trailing underscore keeps the name apart from the callers' variables: one named got_
   passed in as the call would be hidden by this one. */
#define CHECK_STATUS(expected, call)                                                       \
  do {                                                                                     \
    romcodec_status got_ = (call);                                                         \
    if (got_ != (expected)) {                                                              \
      ++failures;                                                                          \
      fprintf(stderr, "%s:%d: %s gave %d (%s), not %s\n", __FILE__, __LINE__, #call, got_, \
              romcodec_status_message(got_), #expected);                                   \
    }                                                                                      \
  } while (0)

/* An enum constant, since C doesn't accept a const variable as the size of a static array. The
   known-block table has a member of the same name; the bare word is this capacity. */
enum { block = ROMCODEC_MAX_BLOCK_SIZE };

/* These three are for the main thread only. A test that needs an earlier block's bytes must use
   them before the next encode into packed. */
static unsigned char input[block];
static unsigned char packed[block];
static unsigned char unpacked[block];

/* Fixed seed, so each run sees the same inputs. Calls that pass this state continue one stream:
   adding a format, a kind or a length changes the data of the tests that follow. */
static unsigned random_state = 12345;
/* A xorshift step: the new state is also the result. The state must not start at zero, for zero
   shifted and xored stays zero and every later value would be zero too. */
static unsigned next_random(unsigned* state) {
  *state ^= *state << 13;
  *state ^= *state >> 17;
  *state ^= *state << 5;
  return *state;
}

/* Input kinds that together reach every format's costliest ops: noise, few symbols, short
 * periods, long runs, text-like bytes. */
enum { kind_count = 6 };
static void fill_input(unsigned char* bytes, size_t n, int kind, unsigned* state) {
  size_t i;
  for (i = 0; i < n; ++i) {
    /* Drawn for every byte, even for the kinds that ignore it, so a fill moves the state on by n
       steps whatever the kind. */
    const unsigned r = next_random(state);
    switch (kind) {
      case 0:
        bytes[i] = (unsigned char)r;
        break;
      case 1:
        bytes[i] = (unsigned char)(r & 1);
        break;
      case 2:
        /* About one byte in three is forced to zero and the rest stay noise, which mixes short
           zero runs with literals. */
        bytes[i] = (unsigned char)(r % 3 == 0 ? 0 : r);
        break;
      case 3:
        /* The five letters repeat as abcababcab, so matches exist at distance 5 as well as the
           shorter one inside each period. */
        bytes[i] = (unsigned char)("abcab"[i % 5]);
        break;
      case 4:
        /* Runs of 300 equal bytes: bytes 0 to 299 are 0, 300 to 599 are 1. A full block reaches
           65535 / 300 = 218, so no value comes round twice. */
        bytes[i] = (unsigned char)((i / 300) & 0xFF);
        break;
      default:
        /* The string has 13 characters with its leading space, so the remainder never picks the
           terminating zero. */
        bytes[i] = (unsigned char)(" etaoinshrdlu"[r % 13]);
        break;
    }
  }
}

/* Looks up a format that must exist. When it doesn't, the failure is counted and -1 is still
   returned, so the caller's own checks fail too. */
static int find(const char* name) {
  const int format = romcodec_format_find(name);
  CHECK(format >= 0);
  return format;
}

static void test_version(void) {
  CHECK(strcmp(romcodec_version_string(), ROMCODEC_VERSION_STRING) == 0);
  CHECK(romcodec_version_number() == ROMCODEC_VERSION_NUMBER);
}

static void test_formats(void) {
  static const struct {
    const char* name;
    int has_encoder;
    int needs_length;
    size_t unit;
    size_t largest;
  } expected[] = {
      {"generic", 1, 0, 1, 65536},      {"rampart", 1, 0, 1, 65536},
      {"gyruss", 1, 0, 1, 65536},       {"pipedream", 0, 0, 1, 0},
      {"gb", 1, 0, 1, 65536},           {"oni2", 1, 0, 2, 32766},
      {"doublemoon", 1, 1, 8, 65536},   {"sprite", 1, 0, 8, 65536},
      {"super_ghouls", 1, 1, 8, 65536}, {"nametable", 1, 0, 32, 65536},
      {"last_bible", 1, 0, 1, 65536},
  };
  const int count = (int)(sizeof expected / sizeof expected[0]);
  const int all = romcodec_format_count();
  int i;
  /* These formats at least; formats added later may follow them. */
  CHECK(all >= count);
  for (i = 0; i < count; ++i) {
    const int format = romcodec_format_find(expected[i].name);
    /* The sign test comes first so that strcmp() isn't handed the null name of an unknown number. */
    CHECK(format >= 0 && strcmp(romcodec_format_name(format), expected[i].name) == 0);
    CHECK(romcodec_format_has_encoder(format) == expected[i].has_encoder);
    CHECK(romcodec_format_needs_unpacked_length(format) == expected[i].needs_length);
    CHECK(romcodec_format_input_unit(format) == expected[i].unit);
    CHECK(romcodec_format_largest_input(format) == expected[i].largest);
  }
  CHECK(romcodec_format_find("Generic") == -1);
  CHECK(romcodec_format_find("") == -1);
  CHECK(romcodec_format_find(NULL) == -1);
  CHECK(romcodec_format_name(-1) == NULL);
  /* Numbers start at 0, so the count itself is the first number without a format. */
  CHECK(romcodec_format_name(all) == NULL);
  CHECK(romcodec_format_has_encoder(all) == 0);
  CHECK(romcodec_format_input_unit(-1) == 0);
  CHECK(romcodec_encode_bound(find("pipedream"), 100) == 0);
  CHECK(romcodec_encode_bound(all, 100) == 0);
}

/* Packs n bytes of `input`, checks the size against the bound, unpacks and compares. */
static void round_trip(romcodec_context* context, int format, size_t n) {
  size_t size = 1;
  romcodec_decoded decoded;
  /* The bound is passed as the whole capacity, not just compared afterwards: a bound even one byte
     too small makes the encode fail. */
  const size_t bound = romcodec_encode_bound(format, n);
  const romcodec_status status =
      romcodec_encode(context, format, ROMCODEC_EXACT, input, n, packed, bound, &size);
  /* A bound of 65,536 is the cap, not a promise about this input, so a refusal is allowed there.
     With a smaller bound the same status falls through and counts as a failure. */
  if (status == ROMCODEC_PACKED_TOO_LARGE && bound == block) return; /* noise near 64 KiB */
  CHECK_STATUS(ROMCODEC_OK, status);
  if (status != ROMCODEC_OK) {
    fprintf(stderr, "  format %s, %zu bytes\n", romcodec_format_name(format), n);
    return;
  }
  CHECK(size <= bound);
  /* Wipes the bytes of the round before, which might equal this input and hide a decoder that
     wrote nothing. */
  memset(unpacked, 0xA5, sizeof unpacked);
  if (size > ROMCODEC_READ_WINDOW) {
    /* Placed in a ROM, such a block could not be read back either. */
    CHECK_STATUS(ROMCODEC_READS_PAST_INPUT,
                 romcodec_decode(format, packed, size, unpacked, block, n, &decoded));
    return;
  }
  CHECK_STATUS(ROMCODEC_OK, romcodec_decode(format, packed, size, unpacked, block, n, &decoded));
  CHECK(decoded.produced == n);
  /* Not an equality: doublemoon counts only part of its block as consumed and gives the end of its
     data separately. */
  CHECK(decoded.consumed <= size);
  CHECK(n == 0 || memcmp(unpacked, input, n) == 0);
}

static void test_round_trips(void) {
  static const size_t lengths[] = {0, 8, 64, 96, 4096, 32736, 65536};
  romcodec_context* context = romcodec_context_create();
  int format, kind;
  size_t i;
  CHECK(context != NULL);
  for (format = 0; format < romcodec_format_count(); ++format) {
    const size_t unit = romcodec_format_input_unit(format);
    const size_t largest = romcodec_format_largest_input(format);
    if (!romcodec_format_has_encoder(format)) continue;
    for (kind = 0; kind < kind_count; ++kind) {
      for (i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        /* Each length is cut to the format's limit and then down to a whole unit. For oni2, 65536
           becomes 32766; for nametable, with rows of 32, 8 becomes 0 and tests the empty input
           again. */
        size_t n = lengths[i] < largest ? lengths[i] : largest;
        n -= n % unit;
        /* oni2 refuses an empty input, which test_statuses() checks; here the refusal would count
           as a failure. */
        if (n == 0 && strcmp(romcodec_format_name(format), "oni2") == 0) continue;
        fill_input(input, n, kind, &random_state);
        round_trip(context, format, n);
      }
    }
  }
  romcodec_context_free(context);
}

/* Blocks whose bytes the formats define, packed and unpacked through the API. */
static void test_known_blocks(void) {
  static const struct {
    const char* format;
    const char* input;
    /* Sizes are given outright because inputs and blocks hold zero bytes, where strlen() would
       stop early. */
    size_t input_size;
    const char* block;
    size_t block_size;
  } cases[] = {
      {"rampart", "AABBB", 5, "\x82\x41\x41\x03\x42\xFF", 6},
      {"oni2", "\xFF\x00\x0F\xF0", 4, "\x08\x00\x2F\x54\xB0", 5},
      {"doublemoon", "\x11\0\0\0\0\0\0\0\xAA\0\0\0\0\0\0\xBB", 16, "\x80\x81\x11\xAA\xBB", 5},
      {"last_bible", "ABCABCABCABCX", 13, "\x06\x00\xD2\x41\x42\x43\x80\x58", 8},
      {"gb", "", 0, "\x00\x01\x00", 3},
  };
  romcodec_context* context = romcodec_context_create();
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const int format = find(cases[i].format);
    size_t size = 0;
    romcodec_decoded decoded;
    CHECK_STATUS(ROMCODEC_OK, romcodec_encode(context, format, ROMCODEC_EXACT, cases[i].input,
                                              cases[i].input_size, packed, block, &size));
    /* Comparing the sizes first keeps memcmp() inside the table's block when the packer returns a
       longer one. */
    CHECK(size == cases[i].block_size && memcmp(packed, cases[i].block, size) == 0);
    /* Unpacks the table's bytes, not the packer's, so the decoder is tested even when the packer
       is wrong. */
    CHECK_STATUS(ROMCODEC_OK, romcodec_decode(format, cases[i].block, cases[i].block_size, unpacked,
                                              block, cases[i].input_size, &decoded));
    CHECK(decoded.produced == cases[i].input_size);
    CHECK(memcmp(unpacked, cases[i].input, decoded.produced) == 0);
  }
  romcodec_context_free(context);
}

/* What the decode report line and doublemoon's second line are built from. */
/* Smallest mode, for each format: either no packer for it in this build, or a block no longer
 * than the exact one that unpacks to the input. */
static void test_smallest_mode(void) {
  romcodec_context* context = romcodec_context_create();
  int format;
  for (format = 0; format < romcodec_format_count(); ++format) {
    size_t exact = 0, smallest = 0, n = 4096;
    romcodec_decoded decoded;
    romcodec_status status;
    if (!romcodec_format_has_encoder(format)) continue;
    /* 4096 is already a multiple of 1, 2, 8 and 32, so this changes nothing for those units; it
       keeps n valid for a format with another one. */
    n -= n % romcodec_format_input_unit(format);
    fill_input(input, n, 5, &random_state);
    CHECK_STATUS(ROMCODEC_OK,
                 romcodec_encode(context, format, ROMCODEC_EXACT, input, n, packed, block, &exact));
    /* Overwrites the exact block in packed. Only its size is needed from here on, and the decode
       below reads the smallest block. */
    status =
        romcodec_encode(context, format, ROMCODEC_SMALLEST, input, n, packed, block, &smallest);
    if (status == ROMCODEC_MODE_UNAVAILABLE) {
      CHECK(smallest == 0);
      continue;
    }
    CHECK_STATUS(ROMCODEC_OK, status);
    CHECK(smallest <= exact);
    CHECK_STATUS(ROMCODEC_OK,
                 romcodec_decode(format, packed, smallest, unpacked, block, n, &decoded));
    CHECK(decoded.produced == n && memcmp(unpacked, input, n) == 0);
  }
  romcodec_context_free(context);
}

static void test_decode_counts(void) {
  romcodec_decoded decoded;
  /* gyruss: a 7F code skips three bytes; its count tells the caller to warn. */
  CHECK_STATUS(ROMCODEC_OK, romcodec_decode(find("gyruss"), "\x7F\x01\x02\x03\x7F\x01\x02\x03\xFF",
                                            9, unpacked, block, 0, &decoded));
  /* Two codes of four bytes each and the end byte make the 9 consumed, with no output. */
  CHECK(decoded.produced == 0 && decoded.consumed == 9 && decoded.special_codes == 2);
  CHECK_STATUS(ROMCODEC_OK, romcodec_decode(find("doublemoon"), "\x80\x81\x11\xAA\xBB", 5, unpacked,
                                            block, 16, &decoded));
  /* The 16 bytes come from two groups of 8. The count of consumed bytes stops after the first 2,
     while the three data bytes behind them end at 5. */
  CHECK(decoded.produced == 16 && decoded.consumed == 2 && decoded.data_end == 5);
  CHECK_STATUS(ROMCODEC_OK,
               romcodec_decode(find("pipedream"), "\x41\x03", 2, unpacked, block, 0, &decoded));
  CHECK(decoded.produced == 3 && decoded.consumed == 2 && memcmp(unpacked, "AAA", 3) == 0);
}

static void test_statuses(void) {
  romcodec_context* context = romcodec_context_create();
  romcodec_decoded decoded;
  size_t size = 0;
  const int generic = find("generic");
  const int oni2 = find("oni2");
  /* One byte more than the largest block, for the input that is too long. */
  unsigned char* many = (unsigned char*)calloc(block + 1, 1);

  /* Arguments. */
  CHECK_STATUS(ROMCODEC_UNKNOWN_FORMAT, romcodec_decode(-1, "\0", 1, unpacked, block, 0, &decoded));
  CHECK_STATUS(ROMCODEC_UNKNOWN_FORMAT,
               romcodec_encode(context, romcodec_format_count(), ROMCODEC_EXACT, "a", 1, packed,
                               block, &size));
  CHECK_STATUS(ROMCODEC_NO_ENCODER, romcodec_encode(context, find("pipedream"), ROMCODEC_EXACT, "a",
                                                    1, packed, block, &size));
  CHECK_STATUS(ROMCODEC_UNKNOWN_MODE,
               romcodec_encode(context, generic, (romcodec_mode)7, "a", 1, packed, block, &size));
  CHECK_STATUS(ROMCODEC_NULL_ARGUMENT, romcodec_decode(generic, "\0", 1, unpacked, block, 0, NULL));
  CHECK_STATUS(ROMCODEC_NULL_ARGUMENT,
               romcodec_decode(generic, NULL, 1, unpacked, block, 0, &decoded));
  CHECK_STATUS(ROMCODEC_NULL_ARGUMENT, romcodec_decode(generic, "\0", 1, NULL, 1, 0, &decoded));
  CHECK_STATUS(ROMCODEC_NULL_ARGUMENT,
               romcodec_encode(NULL, generic, ROMCODEC_EXACT, "a", 1, packed, block, &size));
  CHECK_STATUS(ROMCODEC_NULL_ARGUMENT,
               romcodec_encode(context, generic, ROMCODEC_EXACT, "a", 1, packed, block, NULL));
  CHECK_STATUS(ROMCODEC_NULL_ARGUMENT,
               romcodec_encode(context, generic, ROMCODEC_EXACT, NULL, 1, packed, block, &size));
  /* Null with no bytes behind it is no fault: an empty input packs. */
  CHECK_STATUS(ROMCODEC_OK,
               romcodec_encode(context, generic, ROMCODEC_EXACT, NULL, 0, packed, block, &size));
  /* The empty block is the end byte alone. */
  CHECK(size == 1 && packed[0] == 0);

  /* Unpacking. */
  CHECK_STATUS(ROMCODEC_READS_PAST_INPUT,
               romcodec_decode(generic, "\x05\x41\x42", 3, unpacked, block, 0, &decoded));
  /* A failed decode must clear the result, which a caller could otherwise take for a partial
     success. */
  CHECK(decoded.produced == 0 && decoded.consumed == 0);
  CHECK_STATUS(ROMCODEC_OUTPUT_OVERFLOW,
               romcodec_decode(generic, "\x83\xFF\x41\x00", 4, unpacked, 10, 0, &decoded));
  CHECK_STATUS(ROMCODEC_COPY_BEFORE_START, romcodec_decode(find("gb"), "\x00\x03\x82\x05\x00", 5,
                                                           unpacked, block, 0, &decoded));
  CHECK_STATUS(ROMCODEC_COPY_PAST_OUTPUT, romcodec_decode(generic, "\x01\x41\xFF\xFF\xFF\xFF\x00",
                                                          7, unpacked, block, 0, &decoded));
  CHECK_STATUS(ROMCODEC_BAD_UNPACKED_LENGTH,
               romcodec_decode(find("doublemoon"), "\x00", 1, unpacked, block, 0x10001, &decoded));
  /* Literal runs of 127 bytes whose end byte stands just past the first 0x8000 bytes: the
   * decoder sees only the window, however many bytes it is given. */
  memset(many, 0x7F, block);
  /* A run takes 1 + 127 = 128 bytes, so 256 runs fill the 0x8000 bytes exactly and this byte falls
     where the next code is read. The output by then is 256 * 127 = 32,512 bytes, too little to
     overflow and give another status first. */
  many[ROMCODEC_READ_WINDOW] = 0x00;
  CHECK_STATUS(ROMCODEC_READS_PAST_INPUT,
               romcodec_decode(generic, many, block, unpacked, block, 0, &decoded));
  /* Here the end byte is the last one given, so a decoder that looked a single byte past its
     window would succeed. */
  CHECK_STATUS(ROMCODEC_READS_PAST_INPUT, romcodec_decode(generic, many, ROMCODEC_READ_WINDOW + 1,
                                                          unpacked, block, 0, &decoded));
  memset(many, 0, block + 1);

  /* Packing. */
  CHECK_STATUS(ROMCODEC_INPUT_TOO_LONG, romcodec_encode(context, generic, ROMCODEC_EXACT, many,
                                                        block + 1, packed, block, &size));
  /* Noise hardly shrinks, so 100 bytes of it can't fit the 50 allowed below. */
  fill_input(input, 100, 0, &random_state);
  CHECK_STATUS(ROMCODEC_PACKED_TOO_LARGE,
               romcodec_encode(context, generic, ROMCODEC_EXACT, input, 100, packed, 50, &size));
  CHECK(size == 0);
  CHECK_STATUS(ROMCODEC_ODD_LENGTH,
               romcodec_encode(context, oni2, ROMCODEC_EXACT, "abc", 3, packed, block, &size));
  CHECK_STATUS(ROMCODEC_PARTIAL_GROUP, romcodec_encode(context, find("sprite"), ROMCODEC_EXACT,
                                                       "abcde", 5, packed, block, &size));
  CHECK_STATUS(ROMCODEC_PARTIAL_ROW, romcodec_encode(context, find("nametable"), ROMCODEC_EXACT,
                                                     input, 31, packed, block, &size));
  /* 0x8000 is even and 2 above oni2's limit of 32,766, so the length is refused for its size and
     not for being odd. */
  CHECK_STATUS(ROMCODEC_TOO_LONG_FOR_HEADER,
               romcodec_encode(context, oni2, ROMCODEC_EXACT, many, 0x8000, packed, block, &size));
  CHECK_STATUS(ROMCODEC_EMPTY_INPUT,
               romcodec_encode(context, oni2, ROMCODEC_EXACT, "", 0, packed, block, &size));

  /* Every status has a message of its own. */
  {
    /* Kept by hand: a status added to the header is tested only once it's listed here too. */
    static const romcodec_status all[] = {
        ROMCODEC_OK,
        ROMCODEC_UNKNOWN_FORMAT,
        ROMCODEC_NO_ENCODER,
        ROMCODEC_UNKNOWN_MODE,
        ROMCODEC_MODE_UNAVAILABLE,
        ROMCODEC_NULL_ARGUMENT,
        ROMCODEC_READS_PAST_INPUT,
        ROMCODEC_OUTPUT_OVERFLOW,
        ROMCODEC_COPY_BEFORE_START,
        ROMCODEC_COPY_PAST_OUTPUT,
        ROMCODEC_BAD_UNPACKED_LENGTH,
        ROMCODEC_INPUT_TOO_LONG,
        ROMCODEC_PACKED_TOO_LARGE,
        ROMCODEC_ODD_LENGTH,
        ROMCODEC_PARTIAL_GROUP,
        ROMCODEC_PARTIAL_ROW,
        ROMCODEC_TOO_LONG_FOR_HEADER,
        ROMCODEC_EMPTY_INPUT,
        ROMCODEC_NOT_DECODED_BACK,
    };
    const size_t count = sizeof all / sizeof all[0];
    size_t i, j;
    for (i = 0; i < count; ++i) {
      const char* message = romcodec_status_message(all[i]);
      CHECK(message != NULL && message[0] != '\0');
      /* 999 is no status, so it gets the fallback text. A listed status that gives the same text
         has no message of its own. */
      CHECK(strcmp(message, romcodec_status_message((romcodec_status)999)) != 0);
      for (j = 0; j < i; ++j)
        CHECK(strcmp(message, romcodec_status_message(all[j])) != 0);
    }
  }
  free(many);
  romcodec_context_free(context);
}

/* Several threads, each with its own context, pack and unpack at once; every thread's blocks
 * must be the ones a single thread packs. */
enum { thread_count = 8, thread_rounds = 6, thread_input = 12000 };

/* Filled in by the main thread, then handed to one worker at a time. The main thread reads it
   again only after the join, so it needs no lock. */
struct thread_job {
  int format;
  unsigned seed;
  /* Zero means not yet recorded, which works because 12,000 bytes can't pack to an empty block. */
  size_t expected_sizes[thread_rounds];
  int failed;
};

static void* run_job(void* argument) {
  struct thread_job* job = (struct thread_job*)argument;
  romcodec_context* context = romcodec_context_create();
  unsigned char* data = (unsigned char*)malloc(thread_input);
  unsigned char* out = (unsigned char*)malloc(block);
  unsigned char* back = (unsigned char*)malloc(block);
  /* A copy, so the seed stays as it was and the second pass produces the same inputs as the first. */
  unsigned state = job->seed;
  int round;
  for (round = 0; round < thread_rounds; ++round) {
    size_t size = 0;
    romcodec_decoded decoded;
    /* With six rounds and six kinds, each kind comes up once per job. The local state keeps the
       threads off the shared random stream. */
    fill_input(data, thread_input, round % kind_count, &state);
    /* The order matters: the decode runs only on a block that was packed, and the comparison only
       when the decode filled all the bytes it reads. */
    if (romcodec_encode(context, job->format, ROMCODEC_EXACT, data, thread_input, out, block,
                        &size) != ROMCODEC_OK ||
        romcodec_decode(job->format, out, size, back, block, thread_input, &decoded) !=
            ROMCODEC_OK ||
        decoded.produced != thread_input || memcmp(back, data, thread_input) != 0) {
      job->failed = 1;
    }
    /* The first pass stores each round's size; the threaded pass finds it set and compares. */
    if (job->expected_sizes[round] == 0) {
      job->expected_sizes[round] = size;
    } else if (job->expected_sizes[round] != size) {
      job->failed = 1;
    }
  }
  free(back);
  free(out);
  free(data);
  romcodec_context_free(context);
  return NULL;
}

static void test_threads(void) {
  static const char* formats[] = {"generic", "gb", "last_bible", "rampart"};
  struct thread_job jobs[thread_count];
  pthread_t threads[thread_count];
  int i;
  /* The array is on the stack, so without this the sizes would hold leftovers and be taken for
     recorded ones. */
  memset(jobs, 0, sizeof jobs);
  for (i = 0; i < thread_count; ++i) {
    /* Jobs 0 and 4 both pack generic from seed 1000, and so on in pairs, so two threads also do
       the same work at the same time. */
    jobs[i].format = find(formats[i % 4]);
    jobs[i].seed = 1000u + (unsigned)(i % 4);
  }
  /* The first pass alone records the sizes; the second runs every job at once. */
  for (i = 0; i < thread_count; ++i)
    run_job(&jobs[i]);
  for (i = 0; i < thread_count; ++i)
    CHECK(pthread_create(&threads[i], NULL, run_job, &jobs[i]) == 0);
  /* Joining in a loop of its own lets the workers overlap, and it must end before the function
     returns, since they write to jobs on its stack. */
  for (i = 0; i < thread_count; ++i)
    CHECK(pthread_join(threads[i], NULL) == 0);
  for (i = 0; i < thread_count; ++i)
    CHECK(jobs[i].failed == 0);
}

int main(void) {
  test_version();
  test_formats();
  test_round_trips();
  test_known_blocks();
  test_decode_counts();
  test_smallest_mode();
  test_statuses();
  test_threads();
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  /* Not the count itself: a process status keeps only the low 8 bits on POSIX systems, so 256
     failures would look like success. */
  return failures == 0 ? 0 : 1;
}

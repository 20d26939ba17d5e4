/* Packs a file with a format of romcodec, unpacks the block again and says how it went.
 * Usage: pack_unpack FORMAT FILE   (with no arguments: gb on a short text) */
#include <romcodec.h>
#include <stdio.h>
#include <string.h>

static unsigned char input[ROMCODEC_MAX_BLOCK_SIZE];
static unsigned char packed[ROMCODEC_MAX_BLOCK_SIZE];
static unsigned char unpacked[ROMCODEC_MAX_BLOCK_SIZE];

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "gb";
  size_t n = 0, packed_size = 0;
  romcodec_decoded decoded;
  romcodec_status status;
  romcodec_context* context;
  const int format = romcodec_format_find(name);
  if (format < 0) {
    fprintf(stderr, "no format is named %s\n", name);
    return 1;
  }
  if (argc > 2) {
    FILE* file = fopen(argv[2], "rb");
    if (file == NULL) {
      perror(argv[2]);
      return 1;
    }
    n = fread(input, 1, sizeof input, file);
    fclose(file);
  } else {
    n = strlen(strcpy((char*)input, "a ROM, a script, a ROM, a script, a block"));
  }

  context = romcodec_context_create(); /* once per thread: it holds the search tables */
  if (context == NULL) return 1;
  status = romcodec_encode(context, format, ROMCODEC_EXACT, input, n, packed,
                           romcodec_encode_bound(format, n), &packed_size);
  romcodec_context_free(context);
  if (status != ROMCODEC_OK) {
    fprintf(stderr, "%s: %s\n", name, romcodec_status_message(status));
    return 1;
  }
  status = romcodec_decode(format, packed, packed_size, unpacked, sizeof unpacked, n, &decoded);
  if (status != ROMCODEC_OK || decoded.produced != n || memcmp(unpacked, input, n) != 0) {
    fprintf(stderr, "%s: %s\n", name, romcodec_status_message(status));
    return 1;
  }
  printf("romcodec %s: %s packs %zu bytes to %zu and unpacks them again\n",
         romcodec_version_string(), name, n, packed_size);
  return 0;
}

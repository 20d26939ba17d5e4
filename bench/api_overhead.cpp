// What a call through the C API costs over calling the codec directly: each format's decode,
// and each encode with the check that the block decodes back (which every API encode makes),
// on 8 KiB blocks of real tiles, tilemaps and text. The API is called in the shared library,
// loaded as another program would load it; the codecs are called in the static library.
//
//   api_overhead LIBRARY CORPUS_DIR              wall-clock: interleaved, fastest of each
//   api_overhead LIBRARY CORPUS_DIR VARIANT OP FORMAT CALLS
//                                                 only these calls (VARIANT direct or api, OP
//                                                 decode or encode), for callgrind's counts
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats.h"
#include "romcodec.h"

using namespace romcodec;

namespace {

// Each corpus file must hold at least this many bytes, or read_block ends the program.
constexpr std::size_t block_length = 8192;
constexpr const char* corpus_files[] = {"gfx_snes_240p_tiles.bin", "map_md_240p_tilemaps.bin",
                                        "text_en_240p_nes_help.txt"};
constexpr int repetitions = 7;

using decode_call = decltype(&romcodec_decode);
using encode_call = decltype(&romcodec_encode);

// Entry points found in the shared library at run time. Taking the types from the header's
// declarations with decltype keeps these pointers in step with the API's signatures.
struct library {
  decode_call decode;
  encode_call encode;
  decltype(&romcodec_context_create) context_create;
};

// Working memory for both variants. The rings, check and scratch serve the direct calls alone,
// because an API call uses its own stack or the romcodec_context for these; packed and out receive
// the results of both.
struct buffers {
  byte packed[max_block_size];
  byte out[max_block_size];
  byte ring[history_ring_size];
  byte check[max_block_size];
  byte check_ring[history_ring_size];
  search_scratch* scratch = new_search_scratch();
};

struct sample {
  std::vector<byte> input;  // whole units of the format
  std::vector<byte> block;  // its exact block
};

// RTLD_NOW resolves the library's symbols here, so no lazy binding falls into a timed call.
// RTLD_LOCAL keeps its symbols out of later lookups by other libraries. The library stays loaded
// until the program exits, since the returned pointers lead into it.
library load(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "api_overhead: %s\n", dlerror());
    std::exit(1);
  }
  library lib;
  lib.decode = reinterpret_cast<decode_call>(dlsym(handle, "romcodec_decode"));
  lib.encode = reinterpret_cast<encode_call>(dlsym(handle, "romcodec_encode"));
  lib.context_create = reinterpret_cast<decltype(&romcodec_context_create)>(
      dlsym(handle, "romcodec_context_create"));
  return lib;
}

// Takes the first block_length bytes of a file and ignores the rest.
std::vector<byte> read_block(const std::string& path) {
  std::vector<byte> data(block_length);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr || std::fread(data.data(), 1, data.size(), file) != data.size()) {
    std::fprintf(stderr, "api_overhead: cannot read %zu bytes of %s\n", data.size(), path.c_str());
    std::exit(1);
  }
  std::fclose(file);
  return data;
}

// Prepares one sample per corpus file. main calls this before it starts any clock, so the packing
// done here is not part of a measured time.
std::vector<sample> samples_for(const format_descriptor& format, const std::string& corpus,
                                buffers& b) {
  std::vector<sample> samples;
  for (const char* name : corpus_files) {
    sample s{read_block(corpus + "/" + name), {}};
    if (format.encode != nullptr) {
      // The cap comes first and the rounding second, so the result is both allowed and whole. With
      // a largest_input of 1,000 and a unit of 32, 8,192 bytes become 1,000 and then 992.
      s.input.resize(std::min(s.input.size(), format.largest_input));
      s.input.resize(s.input.size() - s.input.size() % format.input_unit);
      const encode_result packed = format.encode(byte_view{s.input.data(), s.input.size()},
                                                 byte_span{b.packed, max_block_size},
                                                 byte_span{b.ring, history_ring_size}, *b.scratch);
      // Copied out because the next file's block is packed into the same b.packed.
      s.block.assign(b.packed, b.packed + packed.packed_size);
    } else {
      s.block = s.input;  // pipedream: any two bytes are a block
    }
    samples.push_back(s);
  }
  return samples;
}

// One call of each kind; the results go to a sink so that no call is left out.
std::size_t sink = 0;

void direct_decode(const format_descriptor& format, const sample& s, buffers& b) {
  // The same cut that romcodec_decode makes, so both variants hand the decoder the same bytes.
  const std::size_t window = std::min(s.block.size(), read_window_size);
  const decode_result r = format.decode(
      byte_view{s.block.data(), window}, byte_span{b.out, max_block_size},
      static_cast<std::int32_t>(s.input.size()), byte_span{b.ring, history_ring_size});
  sink += r.produced;
}

// romcodec_decode zeroes the result before its other checks, so r.produced has a value even when
// the call fails.
void api_decode(const library& lib, int number, const sample& s, buffers& b) {
  romcodec_decoded r;
  lib.decode(number, s.block.data(), s.block.size(), b.out, max_block_size, s.input.size(), &r);
  sink += r.produced;
}

// Repeats the two costly steps of romcodec_encode, packing and decodes_back. What the API variant
// takes beyond this is its argument checks, status translation and the call into the shared
// library.
void direct_encode(const format_descriptor& format, const sample& s, buffers& b) {
  const byte_view input{s.input.data(), s.input.size()};
  const encode_result r = format.encode(input, byte_span{b.packed, max_block_size},
                                        byte_span{b.ring, history_ring_size}, *b.scratch);
  const bool back = decodes_back(format, byte_view{b.packed, r.packed_size}, input,
                                 decode_check_buffers{byte_span{b.check, max_block_size},
                                                      byte_span{b.check_ring, history_ring_size}});
  // Adding the outcome of the check makes it count as used, so the compiler cannot drop it.
  sink += r.packed_size + back;
}

void api_encode(const library& lib, romcodec_context* context, int number, const sample& s,
                buffers& b) {
  std::size_t size = 0;
  // ROMCODEC_EXACT selects entry->encode, the same encoder that direct_encode calls.
  lib.encode(context, number, ROMCODEC_EXACT, s.input.data(), s.input.size(), b.packed,
             max_block_size, &size);
  sink += size;
}

// Holds references only, so the library and buffers given to it must outlive it; in main they last
// until the end.
struct runner {
  const library& lib;
  romcodec_context* context;
  buffers& b;

  void run(bool api, bool encode, int number, const std::vector<sample>& samples,
           long calls) const {
    // The direct calls use this program's table while the API calls pass the number to the
    // library's own. Both must list the formats in the same order for the two to compare the same
    // codec.
    const format_descriptor& format = format_table[number];
    for (long i = 0; i < calls; ++i) {
      // Walks the samples in turn: with three of them, calls 0 to 5 use samples 0, 1, 2, 0, 1, 2.
      const sample& s = samples[static_cast<std::size_t>(i) % samples.size()];
      if (encode) {
        api ? api_encode(lib, context, number, s, b) : direct_encode(format, s, b);
      } else {
        api ? api_decode(lib, number, s, b) : direct_decode(format, s, b);
      }
    }
  }

  // Returns the time of all the calls together, not of one. The steady clock never runs backwards,
  // so a change of the system time cannot spoil it.
  double seconds(bool api, bool encode, int number, const std::vector<sample>& samples,
                 long calls) const {
    const auto start = std::chrono::steady_clock::now();
    run(api, encode, number, samples, calls);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

// Enough calls for about 20 ms of each variant.
long calls_for(const runner& r, bool encode, int number, const std::vector<sample>& samples) {
  // Starting at 3 and doubling keeps the count a multiple of the three corpus files, so each
  // sample weighs the same. If 3 calls take 1 ms, the count goes 6, 12, 24, 48, 96 and stops there
  // at about 32 ms. Only the direct variant is timed, and main uses the same count for both.
  long calls = 3;
  while (r.seconds(false, encode, number, samples, calls) < 0.02)
    calls *= 2;
  return calls;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 7) {
    std::fprintf(stderr, "usage: api_overhead LIBRARY CORPUS_DIR [VARIANT OP FORMAT CALLS]\n");
    return 2;
  }
  const library lib = load(argv[1]);
  // On the heap because the arrays are too large to put on the stack without care. The parentheses
  // also zero them, so their memory has been written before the first measurement.
  std::unique_ptr<buffers> b(new buffers());
  romcodec_context* context = lib.context_create();
  const runner r{lib, context, *b};
  // Nothing is timed in this mode. A VARIANT other than "api" means direct, and an OP other than
  // "encode" means decode. For a format with an encoder, samples_for still packs each corpus file
  // once in this process, besides the CALLS asked for.
  if (argc == 7) {
    const int number = romcodec_format_find(argv[5]);
    if (number < 0) return 2;
    const std::vector<sample> samples = samples_for(format_table[number], argv[2], *b);
    r.run(std::strcmp(argv[3], "api") == 0, std::strcmp(argv[4], "encode") == 0, number, samples,
          std::atol(argv[6]));
    return sink == 0;  // the sink keeps every call
  }
  std::printf("%-14s %-7s %12s %12s %9s\n", "format", "op", "direct us", "api us", "api/direct");
  for (std::size_t number = 0; number < format_count; ++number) {
    const format_descriptor& format = format_table[number];
    const std::vector<sample> samples = samples_for(format, argv[2], *b);
    for (const bool encode : {false, true}) {
      if (encode && format.encode == nullptr) continue;
      const int n = static_cast<int>(number);
      const long calls = calls_for(r, encode, n, samples);
      double direct = 1e9, api = 1e9;
      // Alternating the variants lets a slow spell of the machine touch both, and the minimum
      // drops the repetitions it disturbed.
      for (int rep = 0; rep < repetitions; ++rep) {
        direct = std::min(direct, r.seconds(false, encode, n, samples, calls));
        api = std::min(api, r.seconds(true, encode, n, samples, calls));
      }
      // Both times cover the same number of calls, so their ratio needs no division by it. With 96
      // calls, 0.0240 s direct and 0.0252 s through the API print as 250.00, 262.50 and 1.050.
      std::printf("%-14s %-7s %12.2f %12.2f %9.3f\n", format.name, encode ? "encode" : "decode",
                  1e6 * direct / calls, 1e6 * api / calls, api / direct);
    }
  }
  // Exit status 0 means that the calls produced something; a sink still at 0 gives 1.
  return sink == 0;
}

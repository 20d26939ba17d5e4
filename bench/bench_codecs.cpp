// Packs and unpacks the inputs of inputs.h (text, machine code, tiles and tilemaps, real and
// generated, and inputs that stress a match search) with every format, fast search, plain
// reference and shortest packer alike, then prints the ratio reference / fast for each pair
// against its target, the ratio shortest / exact for each format with a shortest packer of its
// own, how each codec's time grows with the input size (each shortest packer's from 16 to
// 64 KiB), and the sizes of the exact and shortest blocks of the real inputs.
//
//   bench_codecs [--write-inputs=DIR] [Google Benchmark flags]
//
// `make bench` runs each benchmark three times, interleaved at random, and the tables use the
// fastest of the three, so that a busy moment of the machine does not decide a ratio.
//
// --write-inputs writes each format's input of each kind to DIR (as <format>.<kind>.bin), and
// each format's encode keyword to DIR/keywords.txt (a "<format> <keyword>" line each), and
// exits, for timing whole commands against gzip -9 (bench/whole_command.py).
//
// Every time is the encoder's own work, in the process: no process start and no file I/O.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats.h"
#include "generated_inputs.h"
#include "inputs.h"

using namespace romcodec;
using testing::bytes;

namespace {

constexpr std::size_t full_size = 0x10000;

struct buffers {
  byte packed[max_block_size];
  byte unpacked[max_block_size];
  byte history[history_buffer_size];
  search_scratch* scratch = new_search_scratch();
};

buffers& shared_buffers() {
  static std::unique_ptr<buffers> b(new buffers());
  return *b;
}

// The benchmark's inputs, each with a name that ends up in the benchmark names.
using input_kind = bench::input;

const std::vector<input_kind>& input_kinds() {
  return bench::inputs();
}

bool packs(const format_descriptor& format, const bytes& data, std::size_t n) {
  buffers& b = shared_buffers();
  return format
             .encode(byte_view{data.data(), n}, byte_span{b.packed, max_block_size},
                     byte_span{b.history, history_buffer_size}, *b.scratch)
             .status == codec_status::ok;
}

// The largest whole-unit size up to the format's cap and the input's own size whose packed
// block fits.
std::size_t fitting_size(const format_descriptor& format, const bytes& data) {
  const std::size_t unit = format.input_unit;
  const std::size_t cap = std::min({format.largest_input, full_size, data.size()});
  std::size_t n = cap / unit * unit;
  while (n > unit && !packs(format, data, n))
    n -= std::max(unit, n / 64 / unit * unit);
  while (n + unit <= cap && packs(format, data, n + unit))
    n += unit;
  return n;
}

void encode_benchmark(benchmark::State& state, const format_descriptor* format,
                      encode_function encode, const bytes* data, std::size_t n) {
  buffers& b = shared_buffers();
  std::size_t packed = 0;
  for (auto _ : state) {
    const encode_result r = encode(byte_view{data->data(), n}, byte_span{b.packed, max_block_size},
                                   byte_span{b.history, history_buffer_size}, *b.scratch);
    if (r.status != codec_status::ok) state.SkipWithError("the input does not pack");
    packed = r.packed_size;
    benchmark::DoNotOptimize(b.packed);
  }
  state.counters["in"] = static_cast<double>(n);
  state.counters["packed"] = static_cast<double>(packed);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  (void)format;
}

void decode_benchmark(benchmark::State& state, const format_descriptor* format, const bytes* data,
                      std::size_t n) {
  buffers& b = shared_buffers();
  static byte block[max_block_size];
  const encode_result packed =
      format->encode(byte_view{data->data(), n}, byte_span{block, max_block_size},
                     byte_span{b.history, history_buffer_size}, *b.scratch);
  for (auto _ : state) {
    const decode_result r =
        format->decode(byte_view{block, packed.packed_size}, byte_span{b.unpacked, max_block_size},
                       static_cast<std::int32_t>(n), byte_span{b.history, history_buffer_size});
    if (r.status != codec_status::ok) state.SkipWithError("the block does not decode");
    benchmark::DoNotOptimize(b.unpacked);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Collects the time of each run so that ratios can be printed after the usual table.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type == Run::RT_Aggregate) continue;
      // The plain registered name: the full one carries suffixes such as /min_time:0.200.
      // The fastest repetition stands for the code; slower ones measured the machine.
      const double time = run.GetAdjustedRealTime();
      auto found = times_.find(run.run_name.function_name);
      if (found == times_.end()) {
        times_[run.run_name.function_name] = time;
      } else {
        found->second = std::min(found->second, time);
      }
    }
  }

  double time_of(const std::string& name) const {
    const auto found = times_.find(name);
    return found == times_.end() ? 0.0 : found->second;
  }

 private:
  std::map<std::string, double> times_;
};

struct encode_pair {
  std::string fast;
  std::string reference;
  std::string shortest;  // empty where the format's shortest packer is its exact encoder
  const char* format;
  const char* kind;
  std::size_t n;
};

// The shortest packers' times as times the exact packer's.
void print_shortest_table(const ratio_reporter& reporter, const std::vector<encode_pair>& pairs) {
  std::printf("\n%-13s %-14s %7s %11s %14s %15s\n", "format", "input", "bytes", "exact (ms)",
              "shortest (ms)", "shortest/exact");
  for (const encode_pair& pair : pairs) {
    const double exact = reporter.time_of(pair.fast);
    const double shortest = pair.shortest.empty() ? 0.0 : reporter.time_of(pair.shortest);
    if (exact <= 0.0 || shortest <= 0.0) continue;
    std::printf("%-13s %-14s %7zu %11.3f %14.3f %15.2f\n", pair.format, pair.kind, pair.n, exact,
                shortest, shortest / exact);
  }
}

// The inputs of real data: text and code of this machine, and the corpus.
bool is_real(const bench::input& in) {
  return in.name == "text" || in.name == "code" || in.name == "japanese" ||
         in.name.compare(0, 5, "real_") == 0;
}

// The exact and the shortest block sizes of the real inputs, for every format whose shortest
// packer is its own; an input the format cannot pack shows as -.
void print_size_table() {
  buffers& b = shared_buffers();
  std::printf("\n%-13s %-14s %7s %8s %9s %8s\n", "format", "input", "bytes", "exact", "shortest",
              "saving");
  for (std::size_t f = 0; f < format_count; ++f) {
    const format_descriptor& format = format_table[f];
    if (format.encode == nullptr || format.shortest == format.encode) continue;
    std::size_t exact_total = 0;
    std::size_t shortest_total = 0;
    for (const bench::input& in : bench::inputs()) {
      if (!is_real(in)) continue;
      const std::size_t n =
          std::min(in.data.size(), format.largest_input) / format.input_unit * format.input_unit;
      const byte_view view{in.data.data(), n};
      const encode_result exact =
          format.encode(view, byte_span{b.packed, max_block_size},
                        byte_span{b.history, history_buffer_size}, *b.scratch);
      const encode_result shortest =
          format.shortest(view, byte_span{b.packed, max_block_size},
                          byte_span{b.history, history_buffer_size}, *b.scratch);
      if (exact.status != codec_status::ok || shortest.status != codec_status::ok) {
        std::printf("%-13s %-14s %7zu %8s %9s %8s\n", format.name, in.name.c_str(), n, "-", "-",
                    "-");
        continue;
      }
      exact_total += exact.packed_size;
      shortest_total += shortest.packed_size;
      std::printf("%-13s %-14s %7zu %8zu %9zu %7.2f%%\n", format.name, in.name.c_str(), n,
                  exact.packed_size, shortest.packed_size,
                  100.0 * static_cast<double>(exact.packed_size - shortest.packed_size) /
                      static_cast<double>(exact.packed_size));
    }
    if (exact_total > 0) {
      std::printf("%-13s %-14s %7s %8zu %9zu %7.2f%%\n", format.name, "all of them", "",
                  exact_total, shortest_total,
                  100.0 * static_cast<double>(exact_total - shortest_total) /
                      static_cast<double>(exact_total));
    }
  }
}

// How many times faster than its plain reference each fast search is to be. A ratio is not
// judged where the reference takes under 10 ms or the fast encoder under 1 ms: there a process
// start costs more than the difference.
struct speed_target {
  const char* format;
  double ratio;
};
constexpr speed_target speed_targets[] = {{"generic", 200}, {"gb", 5}, {"last_bible", 50}};
constexpr double judged_reference_ms = 10;
constexpr double judged_fast_ms = 1;
// No input may make an encoder more than this many times slower than 64 KiB of text does.
constexpr double slowest_against_text = 4;

double target_of(const char* format) {
  for (const speed_target& target : speed_targets) {
    if (std::strcmp(target.format, format) == 0) return target.ratio;
  }
  return 0;
}

// Each encoder's time on each input, its reference's, the ratio and whether it meets its
// target, and how its time compares with its time on text.
void print_ratio_table(const ratio_reporter& reporter, const std::vector<encode_pair>& pairs) {
  std::printf("\n%-13s %-14s %7s %10s %14s %10s %7s %8s\n", "format", "input", "bytes", "fast (ms)",
              "reference (ms)", "ref/fast", "target", "/ text");
  unsigned missed = 0;
  for (const encode_pair& pair : pairs) {
    const double fast = reporter.time_of(pair.fast);
    if (fast <= 0.0) continue;
    double on_text = 0;
    for (const encode_pair& other : pairs) {
      if (std::strcmp(other.format, pair.format) == 0 && std::strcmp(other.kind, "text") == 0)
        on_text = reporter.time_of(other.fast);
    }
    const double against_text = on_text > 0 ? fast / on_text : 0;
    const bool too_slow = against_text > slowest_against_text;
    std::printf("%-13s %-14s %7zu %10.3f", pair.format, pair.kind, pair.n, fast);
    if (pair.reference.empty()) {
      std::printf(" %14s %10s %7s", "-", "-", "-");
    } else {
      const double reference = reporter.time_of(pair.reference);
      const double ratio = reference > 0.0 ? reference / fast : 0.0;
      const bool judged = reference >= judged_reference_ms && fast >= judged_fast_ms;
      const bool met = ratio >= target_of(pair.format);
      missed += judged && !met ? 1 : 0;
      std::printf(" %14.3f %10.1f %7s", reference, ratio, !judged ? "-" : met ? "met" : "MISSED");
    }
    missed += too_slow ? 1 : 0;
    std::printf(" %7.2f%s\n", against_text, too_slow ? " SLOW" : "");
  }
  std::printf("%u of the judged figures miss their target\n", missed);
}

struct scaling_row {
  std::string names[3];
  std::string label;
};

constexpr std::size_t scaling_sizes[] = {0x2000, 0x4000, 0x8000};
// The shortest packers grow from half a block to a whole one.
constexpr std::size_t shortest_scaling_sizes[] = {0x4000, 0x8000, 0x10000};
// Growth is timed over several different inputs in turn, so that the processor cannot learn
// one input's branches by heart and make small inputs look cheaper than they are.
constexpr std::size_t growth_inputs = 8;

struct growth_pool {
  std::vector<bytes> inputs;
};

growth_pool make_growth_pool(const char* kind) {
  growth_pool pool;
  for (std::size_t k = 0; k < growth_inputs; ++k) {
    pool.inputs.push_back(std::strcmp(kind, "text") == 0 ? testing::text(full_size, 100 + k)
                                                         : testing::tiles(full_size, 200 + k));
  }
  return pool;
}

const growth_pool& growth_inputs_of(const char* kind) {
  static const growth_pool text = make_growth_pool("text");
  static const growth_pool tiles = make_growth_pool("tiles");
  return std::strcmp(kind, "text") == 0 ? text : tiles;
}

// What a growth row times: the exact encoder, the decoder of its blocks, or the shortest packer.
enum class growth_work { encode, decode, shortest };

void growth_benchmark(benchmark::State& state, const format_descriptor* format, growth_work work,
                      const growth_pool* pool, std::size_t n) {
  buffers& b = shared_buffers();
  static byte blocks[growth_inputs][max_block_size];
  std::size_t packed_sizes[growth_inputs];
  for (std::size_t k = 0; k < growth_inputs; ++k) {
    packed_sizes[k] =
        format
            ->encode(byte_view{pool->inputs[k].data(), n}, byte_span{blocks[k], max_block_size},
                     byte_span{b.history, history_buffer_size}, *b.scratch)
            .packed_size;
  }
  std::size_t k = 0;
  for (auto _ : state) {
    if (work == growth_work::decode) {
      format->decode(byte_view{blocks[k], packed_sizes[k]}, byte_span{b.unpacked, max_block_size},
                     static_cast<std::int32_t>(n), byte_span{b.history, history_buffer_size});
    } else {
      const encode_function packer =
          work == growth_work::shortest ? format->shortest : format->encode;
      packer(byte_view{pool->inputs[k].data(), n}, byte_span{b.packed, max_block_size},
             byte_span{b.history, history_buffer_size}, *b.scratch);
    }
    benchmark::DoNotOptimize(b.packed);
    k = (k + 1) % growth_inputs;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

struct growth_headings {
  const char* columns[5];  // the three sizes, then the two ratios
};

// Each row's times at its three sizes and how they grow from one to the next.
void print_growth_table(const ratio_reporter& reporter, const std::vector<scaling_row>& rows,
                        const char* title, growth_headings headings) {
  const char* const* c = headings.columns;
  std::printf("\n%-30s %10s %10s %10s %9s %9s\n", title, c[0], c[1], c[2], c[3], c[4]);
  for (const scaling_row& row : rows) {
    double t[3];
    for (int s = 0; s < 3; ++s)
      t[s] = reporter.time_of(row.names[s]);
    if (t[0] <= 0.0) continue;
    std::printf("%-30s %10.4f %10.4f %10.4f %9.2f %9.2f\n", row.label.c_str(), t[0], t[1], t[2],
                t[1] / t[0], t[2] / t[1]);
  }
}

void write_inputs(const char* folder) {
  const std::string keywords_path = std::string(folder) + "/keywords.txt";
  std::FILE* keywords = std::fopen(keywords_path.c_str(), "w");
  if (keywords == nullptr) {
    std::perror(keywords_path.c_str());
    return;
  }
  for (std::size_t f = 0; f < format_count; ++f) {
    const format_descriptor& format = format_table[f];
    if (format.encode == nullptr) continue;
    std::fprintf(keywords, "%s %s\n", format.name, format.encode_keyword);
    for (const input_kind& kind : input_kinds()) {
      const std::size_t n = fitting_size(format, kind.data);
      const std::string path = std::string(folder) + "/" + format.name + "." + kind.name + ".bin";
      std::FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr) {
        std::perror(path.c_str());
        continue;
      }
      std::fwrite(kind.data.data(), 1, n, file);
      std::fclose(file);
    }
  }
  std::fclose(keywords);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--write-inputs=", 15) == 0) {
      write_inputs(argv[i] + 15);
      return 0;
    }
  }
  std::vector<encode_pair> pairs;
  std::vector<scaling_row> scaling;
  std::vector<scaling_row> shortest_scaling;
  for (std::size_t f = 0; f < format_count; ++f) {
    const format_descriptor* format = &format_table[f];
    for (const input_kind& kind : input_kinds()) {
      const bytes* data = &kind.data;
      const std::size_t n =
          format->encode != nullptr ? fitting_size(*format, kind.data) : std::size_t{0x100};
      const std::string suffix = std::string(format->name) + "/" + kind.name;
      if (format->encode != nullptr) {
        encode_pair pair{"encode/" + suffix, "", "", format->name, kind.name.c_str(), n};
        benchmark::RegisterBenchmark(pair.fast.c_str(), encode_benchmark, format, format->encode,
                                     data, n)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
        if (format->encode_reference != format->encode) {
          pair.reference = "encode_reference/" + suffix;
          benchmark::RegisterBenchmark(pair.reference.c_str(), encode_benchmark, format,
                                       format->encode_reference, data, n)
              ->Unit(benchmark::kMillisecond)
              ->MinTime(0.2);
        }
        if (format->shortest != nullptr && format->shortest != format->encode) {
          pair.shortest = "encode_shortest/" + suffix;
          benchmark::RegisterBenchmark(pair.shortest.c_str(), encode_benchmark, format,
                                       format->shortest, data, n)
              ->Unit(benchmark::kMillisecond)
              ->MinTime(0.2);
        }
        pairs.push_back(pair);
        benchmark::RegisterBenchmark(("decode/" + suffix).c_str(), decode_benchmark, format, data,
                                     n)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.1);
      }
    }
    if (format->encode == nullptr) continue;
    // Growth with the input size, on text and tiles.
    for (const char* kind_name : {"text", "tiles"}) {
      const growth_pool* pool = &growth_inputs_of(kind_name);
      scaling_row encode_row, decode_row;
      encode_row.label = std::string("encode ") + format->name + " " + kind_name;
      decode_row.label = std::string("decode ") + format->name + " " + kind_name;
      for (int s = 0; s < 3; ++s) {
        const std::size_t unit = format->input_unit;
        const std::size_t n = std::min(scaling_sizes[s], format->largest_input) / unit * unit;
        const std::string size = std::to_string(n / 1024) + "k";
        encode_row.names[s] =
            "scale/encode/" + std::string(format->name) + "/" + kind_name + "/" + size;
        decode_row.names[s] =
            "scale/decode/" + std::string(format->name) + "/" + kind_name + "/" + size;
        benchmark::RegisterBenchmark(encode_row.names[s].c_str(), growth_benchmark, format,
                                     growth_work::encode, pool, n)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.1);
        benchmark::RegisterBenchmark(decode_row.names[s].c_str(), growth_benchmark, format,
                                     growth_work::decode, pool, n)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.1);
      }
      scaling.push_back(encode_row);
      scaling.push_back(decode_row);
      if (format->shortest == format->encode) continue;
      scaling_row shortest_row;
      shortest_row.label = std::string("shortest ") + format->name + " " + kind_name;
      for (int s = 0; s < 3; ++s) {
        const std::size_t unit = format->input_unit;
        const std::size_t n =
            std::min(shortest_scaling_sizes[s], format->largest_input) / unit * unit;
        shortest_row.names[s] = "scale/shortest/" + std::string(format->name) + "/" + kind_name +
                                "/" + std::to_string(n / 1024) + "k";
        benchmark::RegisterBenchmark(shortest_row.names[s].c_str(), growth_benchmark, format,
                                     growth_work::shortest, pool, n)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.1);
      }
      shortest_scaling.push_back(shortest_row);
    }
  }
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  print_ratio_table(reporter, pairs);
  print_shortest_table(reporter, pairs);
  print_growth_table(reporter, scaling, "growth (ms)", {{"8k", "16k", "32k", "16k/8k", "32k/16k"}});
  print_growth_table(reporter, shortest_scaling, "shortest growth (ms)",
                     {{"16k", "32k", "64k", "32k/16k", "64k/32k"}});
  print_size_table();
  benchmark::Shutdown();
  return 0;
}

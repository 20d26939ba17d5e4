// The finder on test beds (tests/unit/find_bed.h): ROMs of 1 to 4 MiB of machine code, tiles,
// tilemaps, text and padding with blocks of every format planted by the exact encoders.
//
//   bench_find [--sizes=1,2,4] [--seeds=N] [--first-seed=N] [--romcodec=PATH] [--repeats=N]
//              [--write-roms=FOLDER] [--misses=FORMAT]
//
// --write-roms writes the ROM of every bed to FOLDER as bed_<MiB>m_<seed>.bin and stops, for a
// profiler to run the finder on (the speed is measured on the largest, seed 1).
//
// For each format: recall (planted blocks that pack smaller than their data, listed at their
// offset, with their unpacked_length where the format takes one) and precision among the
// format's first K lines (K = blocks planted; then K = those of them that pack smaller). The eight
// formats that end by themselves are searched together as `all`; doublemoon, super_ghouls and
// pipedream each on their own, as when named.
//
// --first-seed numbers the beds' seeds from N on (1 by default), so that a change fitted on
// the usual beds can be checked on unseen ones. --misses lists, for one format, every counted
// block that is not found, with what lies around it and what the finder listed over it
// instead.
//
// With --romcodec, the speed of `romcodec --find all` on the largest bed, on all cores and on
// one thread, against `xz -9 -T1` compressing the same file, and of the named runs of doublemoon
// and super_ghouls on all cores: each command in turn, the fastest of the repeats each. Process
// start and reading the file are in all of them alike.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "find.h"
#include "find_bed.h"

using namespace romcodec;
using namespace romcodec::testing;

namespace {

struct totals {
  std::size_t planted = 0, counted = 0, found = 0, top_true = 0, top_lines = 0;
  std::size_t top_true_smaller = 0, top_lines_smaller = 0;
};

struct arguments {
  std::vector<std::size_t> sizes = {1, 2, 4};
  std::size_t seeds = 3;
  std::size_t first_seed = 1;
  std::string misses;
  std::string romcodec;
  std::size_t repeats = 5;
  std::string write_roms;
};

std::vector<std::size_t> read_list(const char* p) {
  std::vector<std::size_t> values;
  while (*p != '\0') {
    char* end = nullptr;
    values.push_back(std::strtoul(p, &end, 10));
    p = *end == ',' ? end + 1 : end;
  }
  return values;
}

bool read_arguments(int argc, char** argv, arguments& a) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (std::strncmp(word, "--sizes=", 8) == 0) {
      a.sizes = read_list(word + 8);
    } else if (std::strncmp(word, "--seeds=", 8) == 0) {
      a.seeds = std::strtoul(word + 8, nullptr, 10);
    } else if (std::strncmp(word, "--first-seed=", 13) == 0) {
      a.first_seed = std::strtoul(word + 13, nullptr, 10);
    } else if (std::strncmp(word, "--misses=", 9) == 0) {
      a.misses = word + 9;
    } else if (std::strncmp(word, "--romcodec=", 11) == 0) {
      a.romcodec = word + 11;
    } else if (std::strncmp(word, "--repeats=", 10) == 0) {
      a.repeats = std::strtoul(word + 10, nullptr, 10);
    } else if (std::strncmp(word, "--write-roms=", 13) == 0) {
      a.write_roms = word + 13;
    } else {
      std::fprintf(stderr,
                   "usage: bench_find [--sizes=1,2,4] [--seeds=N] [--first-seed=N] "
                   "[--romcodec=PATH] [--repeats=N] [--write-roms=FOLDER] [--misses=FORMAT]\n");
      return false;
    }
  }
  return !a.sizes.empty() && a.seeds > 0 && a.repeats > 0;
}

test_bed bed_of(const bed_sources& sources, std::size_t mib, std::size_t seed) {
  bed_options o;
  o.rom_size = mib << 20;
  o.formats = formats_with_own_end() | formats_with_guessed_length();
  o.blocks_per_format = 8 * mib;
  o.seed = seed * 1000 + mib;
  return build_bed(sources, o);
}

// What lies on one side of a planted block: the padding there (value and length, up to 64),
// or the planted block it meets, or background.
std::string side_of(const test_bed& bed, std::size_t at, bool before) {
  const bytes& rom = bed.rom;
  if (before ? at == 0 : at >= rom.size()) return "rom edge";
  const byte v = before ? rom[at - 1] : rom[at];
  std::size_t n = 0;
  if (v == 0x00 || v == 0xFF) {
    while (n < 64 &&
           (before ? n < at && rom[at - 1 - n] == v : at + n < rom.size() && rom[at + n] == v))
      ++n;
  }
  const std::size_t edge = before ? at - n : at + n;
  std::string block;
  for (const planted_block& p : bed.blocks) {
    if ((before && p.offset + p.packed == edge) || (!before && p.offset == edge)) {
      block = std::string(format_table[p.format].name) + " block";
    }
  }
  char text[96];
  if (n == 0) {
    std::snprintf(text, sizeof text, "%s", block.empty() ? "background" : block.c_str());
  } else {
    std::snprintf(text, sizeof text, "%zu x %02x%s%s", n, v, block.empty() ? "" : " then ",
                  block.c_str());
  }
  return text;
}

// Every counted block of `format` that the result does not list at its offset with its
// length: what lies around it, and the lines of the format that overlap it.
void list_misses(const test_bed& bed, const find_result& result, std::size_t format) {
  const bool takes_length = format_table[format].unpacked_length != length_argument::none;
  for (const planted_block& p : bed.blocks) {
    if (p.format != format || !p.smaller) continue;
    const std::size_t end = p.offset + p.packed;
    std::vector<const found_block*> over;
    bool found = false;
    for (const found_block& b : result.blocks) {
      if (b.format != format) continue;
      if (b.offset == p.offset && (!takes_length || b.length_argument == p.unpacked)) found = true;
      if (b.offset < end && b.offset + b.packed > p.offset) over.push_back(&b);
    }
    if (found) continue;
    std::printf("miss %x-%x (%x packed, %x unpacked) before: %s; after: %s; first %02x\n", p.offset,
                static_cast<unsigned>(end), p.packed, p.unpacked,
                side_of(bed, p.offset, true).c_str(), side_of(bed, end, false).c_str(),
                bed.rom[p.offset]);
    for (const found_block* b : over) {
      std::printf("  listed %x-%x (%x unpacked) start %+ld end %+ld\n", b->offset,
                  b->offset + b->packed, b->unpacked,
                  static_cast<long>(b->offset) - static_cast<long>(p.offset),
                  static_cast<long>(b->offset + b->packed) - static_cast<long>(end));
    }
    if (over.empty()) std::printf("  nothing listed over it\n");
  }
}

void add_scores(const test_bed& bed, format_set set, std::vector<totals>& sum,
                const std::string& misses) {
  find_options options;
  options.formats = set;
  const find_result result = find_blocks(byte_view{bed.rom.data(), bed.rom.size()}, options);
  const format_descriptor* missed = misses.empty() ? nullptr : find_format(misses.c_str());
  if (missed != nullptr && (set & (format_set{1} << (missed - format_table)))) {
    list_misses(bed, result, static_cast<std::size_t>(missed - format_table));
  }
  for (std::size_t f = 0; f < format_count; ++f) {
    if (!(set & (format_set{1} << f))) continue;
    const bed_score s = score_format(bed, result, f);
    sum[f].planted += s.planted;
    sum[f].counted += s.counted;
    sum[f].found += s.found;
    sum[f].top_true += s.top_true;
    sum[f].top_lines += s.top_lines;
    sum[f].top_true_smaller += s.top_true_smaller;
    sum[f].top_lines_smaller += s.top_lines_smaller;
  }
}

void print_scores(const std::vector<totals>& sum) {
  std::printf("%-13s %8s %8s %8s %9s %9s\n", "format", "planted", "smaller", "recall", "precision",
              "(smaller)");
  for (std::size_t f = 0; f < format_count; ++f) {
    const totals& t = sum[f];
    const char* how = (formats_with_own_end() >> f) & 1 ? "(all)" : "(named)";
    std::printf(
        "%-13s %8zu %8zu %8.3f %9.3f %9.3f  %s\n", format_table[f].name, t.planted, t.counted,
        t.counted ? double(t.found) / double(t.counted) : 1.0,
        t.top_lines ? double(t.top_true) / double(t.top_lines) : 1.0,
        t.top_lines_smaller ? double(t.top_true_smaller) / double(t.top_lines_smaller) : 1.0, how);
  }
}

double seconds_of(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const auto stop = std::chrono::steady_clock::now();
  if (status != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(stop - start).count();
}

void compare_speed(const arguments& a, const test_bed& bed) {
  char path[] = "/tmp/bench_find_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, bed.rom.data(), bed.rom.size()) != static_cast<ssize_t>(bed.rom.size())) {
    std::fprintf(stderr, "cannot write the bed's ROM\n");
    std::exit(1);
  }
  close(fd);
  const std::string rom = path;
  // The formats whose lengths are guesses are searched only when named: their runs beside.
  const std::string commands[] = {
      a.romcodec + " --find all " + rom + " > /dev/null",
      a.romcodec + " --find all " + rom + " --threads 1 > /dev/null",
      "xz -9 -T1 -c " + rom + " > /dev/null",
      a.romcodec + " --find doublemoon " + rom + " > /dev/null 2>&1",
      a.romcodec + " --find super_ghouls " + rom + " > /dev/null 2>&1",
  };
  const char* names[] = {"romcodec --find all (all cores)", "romcodec --find all --threads 1",
                         "xz -9 -T1", "romcodec --find doublemoon", "romcodec --find super_ghouls"};
  constexpr std::size_t count = sizeof names / sizeof names[0];
  double best[count];
  std::fill(best, best + count, 1e30);
  for (std::size_t r = 0; r < a.repeats; ++r)
    for (std::size_t k = 0; k < count; ++k)
      best[k] = std::min(best[k], seconds_of(commands[k]));
  std::remove(path);
  std::printf("\nspeed on a %zu-byte ROM, fastest of %zu runs each, interleaved:\n", bed.rom.size(),
              a.repeats);
  for (std::size_t k = 0; k < count; ++k)
    std::printf("  %-34s %8.3f s  %5.2f x xz\n", names[k], best[k], best[k] / best[2]);
}

bool write_roms(const arguments& a, const bed_sources& sources) {
  for (std::size_t mib : a.sizes) {
    for (std::size_t seed = a.first_seed; seed < a.first_seed + a.seeds; ++seed) {
      const test_bed bed = bed_of(sources, mib, seed);
      const std::string path =
          a.write_roms + "/bed_" + std::to_string(mib) + "m_" + std::to_string(seed) + ".bin";
      std::FILE* out = std::fopen(path.c_str(), "wb");
      if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
      }
      const bool written = std::fwrite(bed.rom.data(), 1, bed.rom.size(), out) == bed.rom.size();
      if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  arguments a;
  if (!read_arguments(argc, argv, a)) return 2;
  const bed_sources sources = load_sources();
  std::printf("sources: %s corpus, %s machine code\n", sources.real_corpus ? "real" : "generated",
              sources.real_code ? "real" : "generated");
  if (!a.write_roms.empty()) return write_roms(a, sources) ? 0 : 1;
  std::vector<totals> sum(format_count);
  for (std::size_t mib : a.sizes) {
    for (std::size_t seed = a.first_seed; seed < a.first_seed + a.seeds; ++seed) {
      const test_bed bed = bed_of(sources, mib, seed);
      if (!a.misses.empty()) std::printf("bed of %zu MiB, seed %zu\n", mib, seed);
      const format_descriptor* only = a.misses.empty() ? nullptr : find_format(a.misses.c_str());
      const format_set asked = only == nullptr ? 0 : format_set{1} << (only - format_table);
      if (asked == 0 || (asked & formats_with_own_end())) {
        add_scores(bed, formats_with_own_end(), sum, a.misses);
      }
      for (std::size_t f = 0; f < format_count; ++f) {
        if (asked != 0 && asked != (format_set{1} << f)) continue;
        if ((formats_with_guessed_length() >> f) & 1) {
          add_scores(bed, format_set{1} << f, sum, a.misses);
        }
      }
    }
  }
  print_scores(sum);
  if (!a.romcodec.empty()) {
    compare_speed(a, bed_of(sources, *std::max_element(a.sizes.begin(), a.sizes.end()), 1));
  }
  return 0;
}

// The finder's passes:
//  1. For each format, the chance that each kind of its op fits the packer's rules by
//     accident in this ROM (a sample of positions; a sprite group's by its head, see
//     op_heads), then the scan (find_scan.h): every start whose decode ends cleanly inside its
//     window, with its sizes and its evidence in bits.
//     Stretches of the ROM go to the threads; their lists are joined in offset order.
//  2. The candidates that the scan finds consistent with the exact packer are packed again:
//     for the formats whose packer decides each op on its own (rampart, gyruss, sprite,
//     super_ghouls, nametable, doublemoon) the scan's check is the re-encoding itself; for
//     the others (generic, gb, oni2, last_bible) the exact encoder runs.
//  3. Overlaps, among the candidates that re-encode: those whose evidence beats chance in a
//     ROM of this size first, then the rest; each time the set of non-overlapping candidates
//     with the most evidence in total, over every format at once (candidates of two formats
//     that take exactly the same bytes both stay). So a stretch of filler that parses into
//     the front of a block and swallows the end of the block before it loses to the two
//     blocks, and a parse of one format inside another format's block loses to that block.
//     A parse from filler that takes a block's bytes as literal data packs nothing, so it
//     weighs less than the block, which packs its data smaller.
//  4. Per format, the candidates that do not re-encode, greedily by their score from the
//     block's structure and then by offset, in the room the re-encoding ones leave.
//  5. The kept candidates are decoded for their output's statistics and ranked together.
#include "find.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "find_scan.h"

namespace romcodec {
namespace {

// Phase timings as note lines on standard error where ROMCODEC_FIND_TIMES is set (a
// development aid; the list on standard output stays the same).
struct phase_clock {
  bool on = std::getenv("ROMCODEC_FIND_TIMES") != nullptr;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  void mark(const char* what) {
    if (!on) return;
    const auto now = std::chrono::steady_clock::now();
    std::fprintf(stderr, "note: --find: %s took %.3f s\n", what,
                 std::chrono::duration<double>(now - last).count());
    last = now;
  }
};

using find_detail::fact_flag;
using find_detail::scan_kind;
using find_detail::start_facts;

// Beyond this many bits over the ROM's own size in bits, chance is ruled out: one try per
// offset, and a margin that leaves one chance block in a few hundred ROMs.
constexpr double significance_margin_bits = 8;

// Points of the plausibility score; a block that re-encodes beyond chance scores 100.
constexpr unsigned reencodes_score = 100;
constexpr unsigned weak_reencode_points = 40;
constexpr unsigned forms_points = 20;
constexpr unsigned header_points = 10;
constexpr unsigned values_points = 10;
constexpr unsigned padding_points = 10;
constexpr unsigned smaller_points = 9;
constexpr unsigned least_values = 4;
// One value above this share of the output makes it padding.
constexpr double padding_share = 0.9;

// The formats whose scan checks each op as the exact packer chooses it, so that a consistent
// block is one that re-encodes (the tests hold the scan to this).
bool scan_decides_reencoding(scan_kind kind) {
  switch (kind) {
    case scan_kind::rampart:
    case scan_kind::gyruss:
    case scan_kind::sprite:
    case scan_kind::super_ghouls:
    case scan_kind::nametable:
    case scan_kind::doublemoon:
      return true;
    case scan_kind::generic:
    case scan_kind::gb:
    case scan_kind::oni2:
    case scan_kind::last_bible:
    case scan_kind::pipedream:
      return false;
  }
  return false;
}

struct format_context {
  const format_descriptor* format;
  std::uint8_t index;
  scan_kind kind;
  find_detail::evidence_weights weights;
  bool takes_length;
  std::vector<std::uint32_t> head_weights;  // what weights.by_head points into
};

// A candidate block.
struct candidate {
  std::uint32_t offset;
  std::uint32_t produced;
  std::uint16_t consumed;
  std::uint16_t block_less_one;  // ROM bytes the block takes, less one
  std::uint32_t evidence;        // sixteenths of a bit
  std::uint8_t format;           // index into the run's format contexts
  std::uint8_t facts;            // fact_flag bits from the scan
  bool reencodes;
  std::uint8_t boundary;  // the scan's start_facts::boundary

  std::size_t block() const { return std::size_t{block_less_one} + 1; }
  std::size_t end() const { return offset + block(); }
  std::uint16_t bits() const {
    return static_cast<std::uint16_t>(
        std::min<std::uint32_t>(65535, evidence / find_detail::evidence_unit));
  }
};

// Orders of candidates as one number each, for sorting without a look at the candidates. A
// format has one candidate per start, so no two candidates of a list share a key: sorting by
// key gives one order only.
constexpr unsigned format_key_shift = 56;
// By format, then by where they start.
std::uint64_t format_and_start_key(const candidate& c) {
  return std::uint64_t{c.format} << format_key_shift | c.offset;
}
// By format, then by where they end, then by where they start: those of one format that end at
// one place come together, in offset order (of two that end together, the one that starts
// first takes more bytes).
std::uint64_t format_and_end_key(const candidate& c) {
  return std::uint64_t{c.format} << format_key_shift | std::uint64_t{c.end()} << 16 |
         (0xFFFFu - c.block_less_one);
}

// Sorts `order`, indices into `list`, by key(list[i]), which no two of them share. The list
// mostly comes in order already (the scans hand out candidates by format and start), which
// costs a look.
template <class key_function>
void sort_by_key(std::vector<std::size_t>& order, const std::vector<candidate>& list,
                 key_function key) {
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed(order.size());
  for (std::size_t k = 0; k < order.size(); ++k)
    keyed[k] = {key(list[order[k]]), order[k]};
  if (std::is_sorted(keyed.begin(), keyed.end())) return;
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t k = 0; k < order.size(); ++k)
    order[k] = keyed[k].second;
}

candidate candidate_of(std::uint8_t format, const start_facts& facts) {
  candidate c{};
  c.offset = facts.offset;
  c.produced = facts.produced;
  c.consumed = static_cast<std::uint16_t>(facts.consumed);
  c.block_less_one = static_cast<std::uint16_t>(facts.block - 1);
  c.evidence = facts.evidence;
  c.format = format;
  c.facts = facts.flags;
  c.boundary = facts.boundary;
  return c;
}

// --- Threads ----------------------------------------------------------------------------

// Runs work(item, worker) for item 0 .. count - 1 on `workers` threads, items taken in
// order from a shared counter. What an item does must not depend on which worker runs it.
template <class work_type>
void run_parallel(std::size_t count, unsigned workers, work_type work) {
  if (count == 0) return;
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, count));
  std::atomic<std::size_t> next{0};
  auto loop = [&](unsigned worker) {
    for (std::size_t item; (item = next.fetch_add(1)) < count;)
      work(item, worker);
  };
  if (workers <= 1) {
    loop(0);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (unsigned w = 1; w < workers; ++w)
    threads.emplace_back(loop, w);
  loop(0);
  for (std::thread& t : threads)
    t.join();
}

// --- Memory -----------------------------------------------------------------------------

// The finder holds at most this much besides 8 bytes per ROM byte, the ROM included.
constexpr std::size_t fixed_memory = 64u << 20;
// Of the fixed part, what the candidates that re-encode may take at least.
constexpr std::size_t candidate_memory = 16u << 20;
// Of the fixed part, what the program, its libraries and the lists of the passes take.
constexpr std::size_t process_memory = 8u << 20;
// What a thread takes besides its buffers: its stack and heap as far as it touches them.
constexpr std::size_t thread_overhead = 1u << 20;

// Each thread's buffers for the checks.
struct check_buffers {
  byte output[max_block_size];
  byte packed[max_block_size];
  // last_bible's ring; both sides clear the span they are given, so it holds just the ring.
  byte history[history_ring_size];
  byte pack_history[history_ring_size];
};

constexpr std::size_t check_worker_bytes =
    sizeof(check_buffers) + search_scratch_size + thread_overhead;

struct check_worker {
  std::unique_ptr<check_buffers> buffers{new check_buffers()};
  search_scratch* scratch = nullptr;
  check_worker() = default;
  check_worker(check_worker&& other) noexcept
      : buffers(std::move(other.buffers)), scratch(other.scratch) {
    other.scratch = nullptr;
  }
  ~check_worker() { delete_search_scratch(scratch); }
};

// What the threads' working memory may take, one pass at a time: the bound, less the ROM,
// one format's dense list of candidates that do not re-encode (4 bytes a ROM byte), two
// occupancy maps, room for the candidates that do re-encode, and the process itself.
std::size_t thread_memory(std::size_t rom_size) {
  const std::size_t total = fixed_memory + 8 * rom_size;
  const std::size_t held =
      rom_size + 4 * rom_size + rom_size / 4 + candidate_memory + rom_size + process_memory;
  return total > held ? total - held : 0;
}

// The table of the answers the checks share (see check_memo).
constexpr std::size_t check_memo_bytes = std::size_t{1} << 20;

unsigned check_threads(std::size_t rom_size, unsigned cores) {
  const std::size_t room = thread_memory(rom_size);
  const std::size_t workers = room > check_memo_bytes ? room - check_memo_bytes : 0;
  return static_cast<unsigned>(std::clamp<std::size_t>(workers / check_worker_bytes, 1, cores));
}

// How many candidates that re-encode a run may hold: each with its place in the overlap pass
// and its kept copy.
std::size_t reencoding_room(std::size_t rom_size) {
  const std::size_t each = sizeof(candidate) + 16 + sizeof(found_block);
  return std::max<std::size_t>((candidate_memory + rom_size) / each, 1024);
}

// --- Occupancy --------------------------------------------------------------------------

class occupancy {
 public:
  explicit occupancy(std::size_t size) : words_((size + 63) / 64 + 1, 0) {}
  bool free(std::size_t from, std::size_t to) const {
    for (std::size_t p = from; p < to;) {
      const std::size_t span = std::min<std::size_t>(64 - p % 64, to - p);
      if (words_[p / 64] & mask(p % 64, span)) return false;
      p += span;
    }
    return true;
  }
  void take(std::size_t from, std::size_t to) {
    for (std::size_t p = from; p < to;) {
      const std::size_t span = std::min<std::size_t>(64 - p % 64, to - p);
      words_[p / 64] |= mask(p % 64, span);
      p += span;
    }
  }
  // The taken bits of positions 64 w to 64 w + 63.
  std::uint64_t word(std::size_t w) const { return words_[w]; }
  // The first taken position at or after `from`, or SIZE_MAX.
  std::size_t next_taken(std::size_t from) const {
    std::size_t word = from / 64;
    if (word >= words_.size()) return SIZE_MAX;
    std::uint64_t bits = words_[word] & (~0ull << (from % 64));
    while (bits == 0) {
      if (++word >= words_.size()) return SIZE_MAX;
      bits = words_[word];
    }
    return word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
  }

 private:
  static std::uint64_t mask(std::size_t bit, std::size_t span) {
    return (span == 64 ? ~0ull : ((1ull << span) - 1)) << bit;
  }
  std::vector<std::uint64_t> words_;
};

// --- Scans ------------------------------------------------------------------------------

struct run_context {
  byte_view rom;
  find_options options;
  unsigned cores;
  double significant_bits;
  std::vector<format_context> formats;
  std::size_t room;
  bool dropped = false;
  // Blocks of the formats that end by themselves, which the guesses of the others keep out of.
  find_detail::wall_list walls;
  bool use_walls = false;
};

// super_ghouls: what a group of eight equal bytes of each value is worth, from the runs of one
// value in the ROM.
void set_eight_equal_weights(const run_context& run, format_context& context) {
  const std::size_t stretch = find_detail::segment_starts;
  const std::size_t stretches = (run.rom.size + stretch - 1) / stretch;
  std::vector<find_detail::eight_equal_counts> counts(stretches);
  run_parallel(stretches, run.cores, [&](std::size_t s, unsigned) {
    find_detail::count_eight_equal(
        run.rom, {s * stretch, std::min(run.rom.size, (s + 1) * stretch)}, counts[s]);
  });
  find_detail::eight_equal_counts total;
  for (const find_detail::eight_equal_counts& c : counts)
    for (std::size_t v = 0; v < 256; ++v)
      total.runs[v] += c.runs[v];
  find_detail::set_eight_equal_weights(total, context.weights);
}

// The evidence weights of every format of the run, from one parallel sweep over the stretches.
void set_weights(run_context& run) {
  const std::size_t stretch = find_detail::segment_starts;
  const std::size_t stretches = (run.rom.size + stretch - 1) / stretch;
  const std::size_t formats = run.formats.size();
  std::vector<find_detail::chance_counts> counts(formats * stretches);
  // For the formats weighed by an op's head, the counts of each head too, one set a stretch.
  constexpr std::size_t heads = find_detail::op_heads;
  std::vector<std::vector<find_detail::head_chance>> by_head(formats);
  for (std::size_t f = 0; f < formats; ++f)
    if (find_detail::weighs_by_head(run.formats[f].kind)) by_head[f].resize(stretches * heads);
  run_parallel(counts.size(), run.cores, [&](std::size_t item, unsigned) {
    const std::size_t f = item / stretches, s = item % stretches;
    find_detail::count_chances(run.formats[f].kind, run.rom,
                               {s * stretch, std::min(run.rom.size, (s + 1) * stretch)},
                               counts[item], by_head[f].empty() ? nullptr : &by_head[f][s * heads]);
  });
  for (std::size_t f = 0; f < formats; ++f) {
    find_detail::chance_counts total;
    for (std::size_t s = 0; s < stretches; ++s) {
      const find_detail::chance_counts& c = counts[f * stretches + s];
      for (unsigned k = 0; k < find_detail::op_classes; ++k) {
        total.tried[k] += c.tried[k];
        total.fitting[k] += c.fitting[k];
      }
      total.positions += c.positions;
      total.ends += c.ends;
      total.op_bytes += c.op_bytes;
      total.zeros += c.zeros;
    }
    format_context& context = run.formats[f];
    context.weights = find_detail::weights_of(context.kind, total);
    if (by_head[f].empty()) continue;
    std::vector<find_detail::head_chance> sum(heads);
    for (std::size_t s = 0; s < stretches; ++s) {
      for (std::size_t h = 0; h < heads; ++h) {
        sum[h].tried += by_head[f][s * heads + h].tried;
        sum[h].fitting += by_head[f][s * heads + h].fitting;
      }
    }
    context.head_weights = find_detail::head_weights(sum, total);
    context.weights.by_head = context.head_weights.data();
    if (context.kind == scan_kind::super_ghouls) set_eight_equal_weights(run, context);
  }
}

// Runs the scan over every stretch and hands each stretch's facts to `take(stretch, facts)`,
// stretch by stretch in offset order; `take` runs on the scanning thread.
class forwarding_sink : public find_detail::fact_sink {
 public:
  template <class function>
  explicit forwarding_sink(function& f) : call_(&invoke<function>), target_(&f) {}
  void take(const start_facts& facts) override { call_(target_, facts); }

 private:
  template <class function>
  static void invoke(void* target, const start_facts& facts) {
    (*static_cast<function*>(target))(facts);
  }
  void (*call_)(void*, const start_facts&);
  void* target_;
};

bool is_reencoding_class(const candidate& c) {
  return (c.facts & fact_flag::consistent) && c.bits() > 0;
}

// Keeps the `room` candidates with the most bits; the same ones in any order of arrival.
void keep_strongest(std::vector<candidate>& list, std::size_t room, bool& dropped) {
  if (list.size() <= room) return;
  auto stronger = [](const candidate& a, const candidate& b) {
    if (a.evidence != b.evidence) return a.evidence > b.evidence;
    if (a.offset != b.offset) return a.offset < b.offset;
    return a.format < b.format;
  };
  std::nth_element(list.begin(), list.begin() + static_cast<long>(room), list.end(), stronger);
  list.resize(room);
  dropped = true;
}

// --- The candidates that do not re-encode -----------------------------------------------

// The candidates that do not re-encode, one per start offset over every format: the best by
// its structure's score, the first format among equals.
struct other_candidates {
  std::vector<std::uint16_t> block_less_one;  // no_candidate: none
  std::vector<std::uint8_t> facts;            // fact_flag bits, and smaller_bit
  std::vector<std::uint8_t> format;           // index into the run's format contexts
};

constexpr std::uint16_t no_candidate = 0xFFFF;
constexpr std::uint8_t smaller_bit = 0x80;

// The best score from the block's structure alone: its output still to be seen.
constexpr std::uint8_t structure_score_of(std::uint8_t facts) {
  unsigned score = values_points + padding_points;
  if (facts & fact_flag::packer_forms) score += forms_points;
  if (facts & fact_flag::header_agrees) score += header_points;
  if (facts & smaller_bit) score += smaller_points;
  return static_cast<std::uint8_t>(score);
}

// The same for every value of the facts byte, looked up once for each fact the scans give.
struct structure_scores {
  std::uint8_t of[256] = {};
  constexpr structure_scores() {
    for (unsigned facts = 0; facts < 256; ++facts)
      of[facts] = structure_score_of(static_cast<std::uint8_t>(facts));
  }
};
constexpr structure_scores structure_score_table;

std::uint8_t structure_score(std::uint8_t facts) {
  return structure_score_table.of[facts];
}

void offer_other(other_candidates& others, const candidate& c) {
  const std::uint8_t facts =
      static_cast<std::uint8_t>(c.facts | (c.block() < c.produced ? smaller_bit : 0));
  const std::size_t x = c.offset;
  if (others.block_less_one[x] != no_candidate) {
    const std::uint8_t held = structure_score(others.facts[x]);
    const std::uint8_t offered = structure_score(facts);
    if (offered < held || (offered == held && c.format > others.format[x])) return;
  }
  others.block_less_one[x] = c.block_less_one;
  others.facts[x] = facts;
  others.format[x] = c.format;
}

// One scan of every format of the group, all stretches of all formats at once: the
// candidates consistent with the exact packer, and the others. A stretch is scanned for one
// format at a time, so that the threads write apart in `others`.
std::vector<candidate> scan_all(run_context& run, const std::vector<std::uint8_t>& group,
                                other_candidates& others) {
  const std::size_t stretch = find_detail::segment_starts;
  const std::size_t stretches = (run.rom.size + stretch - 1) / stretch;
  std::size_t each = thread_overhead;
  for (std::uint8_t index : group) {
    each =
        std::max(each, thread_overhead + find_detail::scan_memory_bytes(
                                             run.formats[index].kind, find_detail::segment_starts));
  }
  const unsigned threads = static_cast<unsigned>(
      std::clamp<std::size_t>(thread_memory(run.rom.size) / each, 1, run.cores));
  std::vector<find_detail::scan_memory> memories(threads);
  std::vector<std::vector<candidate>> found(group.size() * stretches);
  std::vector<char> dropped(found.size(), 0);
  std::unique_ptr<std::mutex[]> stretch_locks(new std::mutex[stretches]);
  run_parallel(found.size(), threads, [&](std::size_t item, unsigned worker) {
    const format_context& f = run.formats[group[item / stretches]];
    const std::size_t s = item % stretches;
    std::vector<candidate>& mine = found[item];
    auto take = [&](const start_facts& facts) {
      const candidate c = candidate_of(f.index, facts);
      if (!is_reencoding_class(c)) {
        offer_other(others, c);
        return;
      }
      mine.push_back(c);
      if (mine.size() > 2 * run.room) {
        bool d = false;
        keep_strongest(mine, run.room, d);
        dropped[item] = 1;
      }
    };
    forwarding_sink sink(take);
    const std::lock_guard<std::mutex> hold(stretch_locks[s]);
    find_detail::scan_starts(f.kind, run.rom,
                             {s * stretch, std::min(run.rom.size, (s + 1) * stretch),
                              run.use_walls ? &run.walls : nullptr},
                             run.options.min_size, f.weights, memories[worker], sink);
  });
  std::vector<candidate> all;
  for (std::size_t item = 0; item < found.size(); ++item) {
    run.dropped |= dropped[item] != 0;
    all.insert(all.end(), found[item].begin(), found[item].end());
    std::vector<candidate>().swap(found[item]);
    if (all.size() > 2 * run.room) keep_strongest(all, run.room, run.dropped);
  }
  keep_strongest(all, run.room, run.dropped);
  return all;
}

// --- Checks -----------------------------------------------------------------------------

struct output_statistics {
  bool decoded = false;
  bool packer_forms = false;  // the decoder's word on the block's forms and header
  bool header_agrees = false;
  bool padding = false;
  bool fill = false;
  bool few_values = false;
};

// A pattern of at most this many bytes that repeats over nearly all of an output is a fill.
constexpr std::size_t longest_fill_pattern = 8;

// Bytes compared in one go before a look at whether a period can still make a fill.
constexpr std::size_t fill_test_stretch = 256;

// Counts the bytes of the output unequal to the one `lag` before them, a stretch at a time,
// and whether `settled`, asked after each stretch, ever said the count so far decides.
template <class settled_by>
bool unequal_count_settles(const byte* out, std::size_t n, std::size_t lag, settled_by settled) {
  std::size_t unequal = 0;
  for (std::size_t i = lag; i < n;) {
    const std::size_t stop = std::min(n, i + fill_test_stretch);
    std::size_t missed = 0;
    for (; i < stop; ++i)
      missed += out[i] != out[i - lag];
    unequal += missed;
    if (settled(unequal)) return true;
  }
  return false;
}

bool is_fill(const byte* out, std::size_t n) {
  for (std::size_t p = 1; p <= longest_fill_pattern && p < n; ++p) {
    const double need = padding_share * static_cast<double>(n - p);
    // A period stops once it has missed too often, so that an output with no fill costs a
    // tenth of a pass a period.
    const bool missed_too_often = unequal_count_settles(out, n, p, [&](std::size_t unequal) {
      return static_cast<double>(n - p - unequal) <= need;
    });
    if (!missed_too_often) return true;
  }
  return false;
}

// Whether one value may make up more than padding_share of the output. It would leave fewer
// than a fifth of the neighbouring pairs unequal (each unequal pair holds a byte of another
// value, and each byte is in two pairs), so an output that has more is none, which mostly
// shows within a few stretches.
bool may_be_padding(const byte* out, std::size_t n) {
  return !unequal_count_settles(out, n, 1, [&](std::size_t unequal) { return 5 * unequal >= n; });
}

// Decodes the candidate; where `pack` is set and the output is no padding, packs it again
// with the exact encoder and compares. Where `only_reencoding` is set, the statistics are just
// those the re-encoding depends on (few_values stays unset).
output_statistics check(const run_context& run, const candidate& c, check_worker& worker, bool pack,
                        bool only_reencoding, bool& reencodes) {
  const format_context& f = run.formats[c.format];
  check_buffers& b = *worker.buffers;
  const std::size_t x = c.offset;
  const std::size_t window = std::min(read_window_size, run.rom.size - x);
  const std::int32_t length = f.takes_length ? static_cast<std::int32_t>(c.produced) : 0;
  const decode_result r =
      f.format->decode(byte_view{run.rom.data + x, window}, byte_span{b.output, max_block_size},
                       length, byte_span{b.history, history_ring_size});
  // Back to zeros when done (below), so that bytes a block reads before producing them (a
  // generic copy ahead of its output, a gb copy of distance 0) are the same on every thread.
  struct rezero {
    byte* data;
    std::size_t count;
    ~rezero() { std::memset(data, 0, count); }
  } zero_again{b.output, std::min(r.produced, max_block_size)};
  output_statistics stats;
  reencodes = false;
  // The scan and the decoder agree (the tests hold them to it); a disagreement ranks last.
  if (r.status != codec_status::ok || r.produced != c.produced || r.consumed != c.consumed) {
    return stats;
  }
  stats.decoded = true;
  stats.packer_forms = r.packer_forms;
  stats.header_agrees = r.header_agrees;
  if (!only_reencoding || may_be_padding(b.output, r.produced)) {
    unsigned counts[256] = {};
    for (std::size_t i = 0; i < r.produced; ++i)
      ++counts[b.output[i]];
    unsigned values = 0, most = 0;
    for (unsigned count : counts) {
      values += count != 0;
      most = std::max(most, count);
    }
    stats.padding = most > padding_share * static_cast<double>(r.produced);
    stats.few_values = values < least_values;
  }
  stats.fill = !stats.padding && is_fill(b.output, r.produced);
  // Padding and fills pack back in any format that can hold them: no need to ask.
  if (!pack || f.format->encode == nullptr || stats.padding || stats.fill) return stats;
  if (worker.scratch == nullptr) worker.scratch = new_search_scratch();
  if (worker.scratch == nullptr) return stats;
  const encode_result e =
      f.format->encode(byte_view{b.output, r.produced}, byte_span{b.packed, max_block_size},
                       byte_span{b.pack_history, history_ring_size}, *worker.scratch);
  reencodes = e.status == codec_status::ok && e.packed_size == c.block() &&
              x + c.block() <= run.rom.size &&
              std::memcmp(b.packed, run.rom.data + x, c.block()) == 0;
  return stats;
}

// --- Overlaps among the candidates that re-encode ---------------------------------------

// Padding: this many bytes of 00 or of FF in a row.
constexpr std::size_t padding_run = 8;
// A header read from inside at least this much padding takes padding for its low byte; a
// start after this much is where blocks are put.
constexpr std::size_t least_neighbour_gap = 4;
// The most padding between two neighbouring blocks that the overlap pass looks back over for
// the end of the first.
constexpr std::size_t max_neighbour_gap = 64;

bool padding_value(byte b) {
  return b == 0x00 || b == 0xFF;
}

// The padding bytes from `at` on: how many of one padding value follow, at most `most`.
std::size_t padding_from(byte_view rom, std::size_t at, std::size_t most) {
  if (at >= rom.size || !padding_value(rom.data[at])) return 0;
  std::size_t k = 1;
  while (k < most && at + k < rom.size && rom.data[at + k] == rom.data[at])
    ++k;
  return k;
}

// A padding run of padding_run bytes ends right before `at`.
bool padding_before(byte_view rom, std::size_t at) {
  return at >= padding_run && padding_from(rom, at - padding_run, padding_run) == padding_run;
}

// Candidates that run through padding into the front of a block of their own format ending
// where they end: a block does not begin in the padding before it. Such a candidate a has a
// later start b of its group where [a, b) is all one padding value, or b follows a padding run
// that lies after a. Not where a itself starts where blocks are put: then the padding after it
// is the block's own (a tile of FF packs as FF FF).
std::vector<char> padded_fronts(byte_view rom, const std::vector<candidate>& list) {
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    order[i] = i;
  sort_by_key(order, list, format_and_end_key);
  std::vector<std::uint32_t> ends;
  for (const candidate& c : list)
    ends.push_back(static_cast<std::uint32_t>(c.end()));
  std::sort(ends.begin(), ends.end());
  std::vector<char> result(list.size(), 0);
  std::vector<std::size_t> starts;
  std::vector<char> later_after_padding;  // some member from here on follows a padding run
  for (std::size_t k = 0; k < order.size();) {
    std::size_t group_end = k;
    while (group_end < order.size() && list[order[group_end]].format == list[order[k]].format &&
           list[order[group_end]].end() == list[order[k]].end()) {
      ++group_end;
    }
    starts.clear();
    for (std::size_t m = k; m < group_end; ++m)
      starts.push_back(list[order[m]].offset);
    later_after_padding.assign(starts.size() + 1, 0);
    for (std::size_t m = starts.size(); m-- > 0;)
      later_after_padding[m] = later_after_padding[m + 1] || padding_before(rom, starts[m]);
    for (std::size_t m = 0; m + 1 < starts.size(); ++m) {
      const std::size_t a = starts[m];
      // A later start within the padding that a begins with.
      // The stretch to the next start is padding: one byte of a run of two or more of one
      // padding value (the run may begin at a, or before it), or more bytes of one value.
      const std::size_t gap = starts[m + 1] - a;
      const bool uniform =
          padding_from(rom, a, gap) == gap &&
          (padding_from(rom, a, 2) == 2 || (a > 0 && rom.data[a - 1] == rom.data[a]));
      // A later start right after a padding run that lies wholly after a, unless a starts
      // where blocks are put too: right after padding of another value, or where another
      // candidate ends. Then the padding is the block's own data (tiles hold runs of 00 and FF).
      const std::size_t first =
          static_cast<std::size_t>(std::lower_bound(starts.begin() + static_cast<long>(m) + 1,
                                                    starts.end(), a + padding_run) -
                                   starts.begin());
      const bool after_other_padding =
          a > 0 && rom.data[a] != rom.data[a - 1] && padding_before(rom, a);
      const bool a_placed =
          after_other_padding ||
          std::binary_search(ends.begin(), ends.end(), static_cast<std::uint32_t>(a));
      // A short run that a begins right after a padding run of the other value is the block's
      // first op; after a block's end it may be a gap of alignment.
      const bool short_run = padding_from(rom, a, padding_run) < padding_run;
      result[order[k + m]] = (uniform && !(after_other_padding && short_run)) ||
                             (later_after_padding[first] && !a_placed);
    }
    k = group_end;
  }
  return result;
}

// A block inside a candidate that the candidate does not contain, as the overlap pass sees it,
// packs its output into less than this share of it: tighter than a parse read from inside a
// block's literal data packs by chance.
constexpr std::size_t tight_packing_share = 2;  // one part in 2

// The candidates that are no container of the blocks they hold: parses from filler that run
// into a block and take its packed bytes as literal data, ending where the block ends or after
// it. Such a parse does not pack smaller than its output, as bytes taken as they are do not,
// and it unpacks to fewer bytes than a block inside it that packs tightly, which no parse
// that follows the block's ops from an earlier start does. The overlap pass weighs the two.
std::vector<char> literal_containers(const std::vector<candidate>& list,
                                     const std::vector<char>& dropped) {
  auto smaller = [&](const candidate& c) { return c.block() < c.produced; };
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!dropped[i]) order.push_back(i);
  sort_by_key(order, list, format_and_start_key);
  std::vector<char> result(list.size(), 0);
  std::vector<std::uint32_t> ends;
  std::vector<std::uint32_t> most;  // a tree of the most output over prefixes of `ends`
  for (std::size_t k = 0; k < order.size();) {
    std::size_t last = k;
    while (last < order.size() && list[order[last]].format == list[order[k]].format)
      ++last;
    ends.clear();
    for (std::size_t m = k; m < last; ++m)
      ends.push_back(static_cast<std::uint32_t>(list[order[m]].end()));
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    most.assign(ends.size() + 1, 0);
    // From the last start back: the smaller candidates entered start after c (one per start
    // and format), and those that end within c's end lie inside it, since any that starts at
    // or after c's end also ends after it.
    for (std::size_t m = last; m-- > k;) {
      const std::size_t i = order[m];
      const candidate& c = list[i];
      const std::size_t slot = static_cast<std::size_t>(
          std::upper_bound(ends.begin(), ends.end(), c.end()) - ends.begin());
      if (!smaller(c)) {
        std::uint32_t inside = 0;
        for (std::size_t p = slot; p > 0; p &= p - 1)
          inside = std::max(inside, most[p]);
        result[i] = inside > c.produced;
        continue;
      }
      if (tight_packing_share * c.block() >= c.produced) continue;
      for (std::size_t p = slot; p <= ends.size(); p += p & (~p + 1))
        most[p] = std::max(most[p], c.produced);
    }
    k = last;
  }
  return result;
}

// The formats whose header pins a block's start (the header counts the block from there).
bool header_pins_start(scan_kind kind) {
  return kind == scan_kind::gb || kind == scan_kind::last_bible || kind == scan_kind::oni2;
}

// One past the padding run that holds `x`.
std::size_t padding_run_end(byte_view rom, std::size_t x) {
  std::size_t p = x;
  while (p < rom.size && rom.data[p] == rom.data[x])
    ++p;
  return p;
}

// For the formats whose header pins the start, a parse that starts inside an earlier block of
// the format reads that block's body as a header and ops: the earlier block keeps its bytes.
// A start inside padding is no start where its whole header is padding, or where a later
// start of the format lies in the same padding or right after it (oni2 and last_bible, whose
// little-endian headers would take a 00 of padding as their low byte); a block whose own
// header begins with 00 after zeros is the last start there and stays.
void claim_by_header(byte_view rom, const run_context& run, const std::vector<candidate>& list,
                     std::vector<char>& dropped) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const scan_kind kind = run.formats[list[i].format].kind;
    if (!dropped[i] && header_pins_start(kind)) order.push_back(i);
  }
  sort_by_key(order, list, format_and_start_key);
  std::size_t reach = 0;
  std::uint8_t format = 0xFF;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t i = order[k];
    const candidate& c = list[i];
    if (c.format != format) {
      format = c.format;
      reach = 0;
    }
    const scan_kind kind = run.formats[c.format].kind;
    const bool little_endian = kind != scan_kind::gb;
    const std::size_t x = c.offset;
    if (little_endian && x >= least_neighbour_gap && padding_value(rom.data[x]) &&
        padding_from(rom, x - least_neighbour_gap + 1, least_neighbour_gap) ==
            least_neighbour_gap) {
      const bool header_is_padding = x + 1 < rom.size && rom.data[x + 1] == rom.data[x];
      const bool later_start = k + 1 < order.size() && list[order[k + 1]].format == c.format &&
                               list[order[k + 1]].offset <= padding_run_end(rom, x);
      if (header_is_padding || later_start) {
        dropped[i] = 1;
        continue;
      }
    }
    if (x < reach) {
      dropped[i] = 1;
      continue;
    }
    reach = c.end();
  }
}

// The candidates that lie wholly inside another candidate of the same format: a block's tail
// decodes as a block too, and so do parses of its middle. Not where the container starts
// inside a block that ends exactly where the inner one starts: then the two are neighbours
// and the container's front is the end of the first, parsed into the second. Nor inside the
// candidates marked in `holds_none` (see literal_containers).
std::vector<char> contained(byte_view rom, const std::vector<candidate>& list,
                            const std::vector<char>& dropped, const std::vector<char>& holds_none) {
  // The earliest start among the candidates (of any format) that end at each position.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ending;  // (end, earliest start)
  for (const candidate& c : list)
    ending.push_back({static_cast<std::uint32_t>(c.end()), c.offset});
  std::sort(ending.begin(), ending.end());
  // One entry an end, its earliest start first.
  ending.erase(std::unique(ending.begin(), ending.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               ending.end());
  // The earliest start among the candidates that end in [from, to]: the entries of those ends
  // lie together, and a stretch of a few bytes holds few ends.
  auto earliest_ending_in = [&](std::size_t from, std::size_t to) -> std::size_t {
    auto it = std::lower_bound(
        ending.begin(), ending.end(),
        std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(from), 0});
    std::size_t earliest = SIZE_MAX;
    for (; it != ending.end() && it->first <= to; ++it)
      earliest = std::min<std::size_t>(earliest, it->second);
    return earliest;
  };
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!dropped[i]) order.push_back(i);
  sort_by_key(order, list, format_and_start_key);
  std::vector<char> result(list.size(), 0);
  // Per format: starts in order with the furthest end among candidates starting by each.
  for (std::size_t k = 0; k < order.size();) {
    std::size_t last = k;
    while (last < order.size() && list[order[last]].format == list[order[k]].format)
      ++last;
    std::vector<std::size_t> starts, reach;
    for (std::size_t m = k; m < last; ++m) {
      starts.push_back(list[order[m]].offset);
      const std::size_t end = holds_none[order[m]] ? 0 : list[order[m]].end();
      reach.push_back(std::max(reach.empty() ? 0 : reach.back(), end));
    }
    // Each format has one candidate per start: the ones starting before c are the entries
    // before it, and those starting at or before `bound` an earlier run of them.
    for (std::size_t m = k; m < last; ++m) {
      const candidate& c = list[order[m]];
      // A container may start no later than a neighbour begins that ends where c starts, or
      // before a little padding that c follows.
      std::size_t p = c.offset;
      if (c.offset > 0 && padding_value(rom.data[c.offset - 1])) {
        // The padding run before c, if it is long enough to be one.
        const byte v = rom.data[c.offset - 1];
        while (p > 0 && c.offset - p < max_neighbour_gap && rom.data[p - 1] == v)
          --p;
      }
      // A shorter run counts too, as a gap of alignment, where a neighbour ends in it (its
      // terminator may be of the padding's value).
      const std::size_t neighbour = earliest_ending_in(p, c.offset);
      std::size_t before = m - k;  // entries starting before c
      if (neighbour < c.offset) {
        before = static_cast<std::size_t>(
            std::upper_bound(starts.begin(), starts.begin() + static_cast<long>(before),
                             neighbour) -
            starts.begin());
      }
      result[order[m]] = before > 0 && reach[before - 1] >= c.end();
    }
    k = last;
  }
  return result;
}

// Two bytes in a row of one of 00 and FF in [from, to).
bool holds_padding_pair(byte_view rom, std::size_t from, std::size_t to) {
  for (std::size_t p = from; p + 1 < to; ++p)
    if (padding_value(rom.data[p]) && rom.data[p + 1] == rom.data[p]) return true;
  return false;
}

// Whether c may be a tail of `block`, an earlier candidate of its format that ends where c
// ends and re-encodes; `ends` holds every candidate's end, sorted.
bool may_be_tail(byte_view rom, const std::vector<std::uint32_t>& ends, const candidate& c,
                 const candidate& block) {
  return c.produced <= block.produced && !holds_padding_pair(rom, block.offset, c.offset) &&
         !std::binary_search(ends.begin(), ends.end(), c.offset);
}

// The answers of checks, remembered by the bytes a candidate takes: ROMs repeat their data, and
// a candidate whose bytes an earlier one took as well (same format, same sizes) decodes and
// packs as that one did, since a decode that ends cleanly reads only the bytes it consumes and
// writes into cleared buffers. Which thread asks first changes nothing. A table of fixed size:
// once it is full, later answers are found the long way.
class check_memo {
 public:
  // Where `only_reencoding` is set, the checks are the re-encoding's own (see check).
  explicit check_memo(bool only_reencoding)
      : only_reencoding_(only_reencoding), slots_(new slot[memo_slots]()) {}

  output_statistics checked(const run_context& run, const candidate& c, check_worker& worker,
                            bool pack, bool& reencodes) {
    const std::size_t span = std::max<std::size_t>(c.block(), c.consumed);
    // Blocks that end by themselves only: the decode of a guessed length may read on.
    const format_context& f = run.formats[c.format];
    const bool ends_itself = !f.takes_length && f.kind != scan_kind::pipedream;
    if (!ends_itself || span > run.rom.size - c.offset || c.offset >= UINT32_MAX) {
      return check(run, c, worker, pack, only_reencoding_, reencodes);
    }
    const byte* bytes = run.rom.data + c.offset;
    const std::uint64_t key = key_of(c, bytes, span, pack);
    slot same[max_looks];
    std::size_t looks = 0;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      for (std::size_t k = key & slot_mask; slots_[k].offset_and_one != 0 && looks < max_looks;
           k = (k + 1) & slot_mask) {
        if (slots_[k].key == key) same[looks++] = slots_[k];
      }
    }
    for (std::size_t k = 0; k < looks; ++k) {
      if (std::memcmp(run.rom.data + same[k].offset_and_one - 1, bytes, span) == 0) {
        return unpack(same[k].answer, reencodes);
      }
    }
    const output_statistics stats = check(run, c, worker, pack, only_reencoding_, reencodes);
    const std::lock_guard<std::mutex> hold(lock_);
    if (held_ < most_held) {
      std::size_t k = key & slot_mask;
      while (slots_[k].offset_and_one != 0)
        k = (k + 1) & slot_mask;
      slots_[k] = slot{key, c.offset + 1, pack_answer(stats, reencodes)};
      ++held_;
    }
    return stats;
  }

 private:
  struct slot {
    std::uint64_t key;
    std::uint32_t offset_and_one;  // the earlier candidate's offset plus one; 0: empty
    std::uint32_t answer;
  };
  static constexpr std::size_t memo_slots = check_memo_bytes / sizeof(slot);
  static constexpr std::size_t slot_mask = memo_slots - 1;
  static_assert((memo_slots & slot_mask) == 0, "a power of two of slots");
  // Three quarters full at most, so that a look ends soon at an empty slot.
  static constexpr std::size_t most_held = memo_slots / 4 * 3;
  // Candidates whose key matches but whose bytes differ are tried at most this many.
  static constexpr std::size_t max_looks = 8;

  static std::uint32_t pack_answer(const output_statistics& s, bool reencodes) {
    return (reencodes ? 1u : 0u) | (s.decoded ? 2u : 0u) | (s.packer_forms ? 4u : 0u) |
           (s.header_agrees ? 8u : 0u) | (s.padding ? 16u : 0u) | (s.fill ? 32u : 0u) |
           (s.few_values ? 64u : 0u);
  }
  static output_statistics unpack(std::uint32_t a, bool& reencodes) {
    reencodes = (a & 1u) != 0;
    output_statistics s;
    s.decoded = (a & 2u) != 0;
    s.packer_forms = (a & 4u) != 0;
    s.header_agrees = (a & 8u) != 0;
    s.padding = (a & 16u) != 0;
    s.fill = (a & 32u) != 0;
    s.few_values = (a & 64u) != 0;
    return s;
  }

  // The format, the sizes, whether it is packed again and the bytes, mixed into one number.
  static std::uint64_t key_of(const candidate& c, const byte* bytes, std::size_t span, bool pack) {
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = (std::uint64_t{c.format} << 49 | std::uint64_t{pack} << 48 |
                       std::uint64_t{c.consumed} << 32 | c.block_less_one) *
                          multiplier ^
                      c.produced;
    std::size_t k = 0;
    for (; k + 8 <= span; k += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + k, sizeof word);
      h = (h ^ word) * multiplier;
      h ^= h >> 29;
    }
    for (; k < span; ++k)
      h = (h ^ bytes[k]) * multiplier;
    return h;
  }

  bool only_reencoding_;
  std::unique_ptr<slot[]> slots_;
  std::size_t held_ = 0;
  std::mutex lock_;
};

// Settles which consistent candidates re-encode: the scan's word where it decides, else the
// exact encoder's. A block's tails decode as blocks of their own, and often re-encode too, but
// lose to the block in the overlap pass: a candidate that ends where an earlier one of its
// format ends that re-encodes, with no padding between their starts and no candidate ending
// at its own start, is not packed again. Unless it unpacks to more than that one: a tail
// follows the block's ops from one of them on and unpacks to less, so the earlier one is then
// no block it is the tail of, but a parse that took its bytes as literal data.
void settle_reencoding(run_context& run, std::vector<candidate>& list) {
  std::vector<std::size_t> to_pack;
  std::vector<std::uint32_t> ends;
  for (std::size_t i = 0; i < list.size(); ++i) {
    ends.push_back(static_cast<std::uint32_t>(list[i].end()));
    if (scan_decides_reencoding(run.formats[list[i].format].kind)) {
      list[i].reencodes = true;
    } else {
      to_pack.push_back(i);
    }
  }
  std::sort(ends.begin(), ends.end());
  sort_by_key(to_pack, list, format_and_end_key);
  // The candidates of one format that end at one place, in offset order.
  std::vector<std::size_t> groups;
  for (std::size_t k = 0; k < to_pack.size(); ++k) {
    if (k == 0 || list[to_pack[k]].format != list[to_pack[k - 1]].format ||
        list[to_pack[k]].end() != list[to_pack[k - 1]].end()) {
      groups.push_back(k);
    }
  }
  groups.push_back(to_pack.size());
  std::vector<check_worker> workers(check_threads(run.rom.size, run.cores));
  check_memo memo(true);
  run_parallel(groups.size() - 1, static_cast<unsigned>(workers.size()),
               [&](std::size_t g, unsigned w) {
                 const candidate* reencoding = nullptr;
                 for (std::size_t k = groups[g]; k < groups[g + 1]; ++k) {
                   candidate& c = list[to_pack[k]];
                   if (reencoding != nullptr && may_be_tail(run.rom, ends, c, *reencoding)) {
                     c.reencodes = false;
                     continue;
                   }
                   memo.checked(run, c, workers[w], true, c.reencodes);
                   if (c.reencodes) reencoding = &c;
                 }
               });
}

// What a candidate's start costs in the overlap pass, in bits.
constexpr unsigned start_cost_bits = 6;
constexpr std::uint32_t start_cost = start_cost_bits * find_detail::evidence_unit;

// The set of candidates, none overlapping another or the taken bytes, with the most bits in
// total; candidates of different formats on exactly the same bytes count as one and stay
// together. Ties keep the set found first scanning by end. A start where blocks are put (at
// 0, after a few bytes of padding, or where a block that beats chance ends: `strong_ends`,
// sorted) costs nothing, so that a block after padding and the one after it outweigh a parse
// from inside the first into the second, and a block right after another is not cut behind
// a first group that ends in padding's value.
std::vector<std::size_t> most_evidence(byte_view rom, const std::vector<candidate>& list,
                                       const std::vector<std::size_t>& members,
                                       const std::vector<std::uint32_t>& strong_ends,
                                       const occupancy& taken) {
  auto placed_start = [&](std::size_t x) {
    return x == 0 ||
           (x >= least_neighbour_gap && padding_from(rom, x - least_neighbour_gap,
                                                     least_neighbour_gap) == least_neighbour_gap) ||
           std::binary_search(strong_ends.begin(), strong_ends.end(), x);
  };
  // Groups of equal intervals, sorted by end.
  std::vector<std::size_t> order;
  for (std::size_t i : members) {
    if (taken.free(list[i].offset, list[i].end())) order.push_back(i);
  }
  // By end, the later start first, then by format.
  sort_by_key(order, list, [](const candidate& c) {
    return std::uint64_t{c.end()} << 24 | std::uint64_t{c.block_less_one} << 8 | c.format;
  });
  struct group {
    std::size_t first, count;  // in `order`
    std::size_t start, end;
    std::uint64_t weight;
  };
  std::vector<group> groups;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const candidate& c = list[order[k]];
    // Every block pays for its start, so that pieces of junk inside a block do not add up
    // to more than the block: a weight of the bits beyond that cost, and a trace more; a
    // trace more again where it packs smaller than its output, as blocks do and parses that
    // take bytes as they are do not.
    const std::uint32_t cost = placed_start(c.offset) ? 0 : start_cost;
    const std::uint64_t w = (c.evidence > cost ? std::uint64_t{c.evidence} - cost : 0) * 128 + 2 +
                            (c.block() < c.produced ? 1 : 0);
    if (!groups.empty() && groups.back().start == c.offset && groups.back().end == c.end()) {
      groups.back().count++;
      groups.back().weight = std::max(groups.back().weight, w);
    } else {
      groups.push_back(group{k, 1, c.offset, c.end(), w});
    }
  }
  // best[g]: the most weight from groups 0 .. g - 1.
  std::vector<std::uint64_t> best(groups.size() + 1, 0);
  std::vector<std::uint32_t> before(groups.size(), 0);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // The groups that end by this one's start come first in end order.
    const auto p =
        std::upper_bound(groups.begin(), groups.begin() + static_cast<long>(g), groups[g].start,
                         [](std::size_t start, const group& h) { return start < h.end; });
    before[g] = static_cast<std::uint32_t>(p - groups.begin());
    best[g + 1] = std::max(best[g], groups[g].weight + best[before[g]]);
  }
  std::vector<std::size_t> kept;
  for (std::size_t g = groups.size(); g > 0;) {
    const group& h = groups[g - 1];
    if (h.weight + best[before[g - 1]] > best[g - 1]) {
      for (std::size_t k = 0; k < h.count; ++k)
        kept.push_back(order[h.first + k]);
      g = before[g - 1];
    } else {
      --g;
    }
  }
  return kept;
}

struct kept_block {
  candidate c;
  bool pack_again;  // the final check packs it again: it re-encoded, or may
  bool significant;
  bool sizes_known;  // c.consumed and c.produced hold the scan's; else the decode finds them
};

// The candidates that do not re-encode, of every format, greedily by their structure's
// score, then by offset, in the room that `taken` leaves.
void keep_others(const other_candidates& others, occupancy& taken, std::vector<kept_block>& kept) {
  const std::size_t n = others.block_less_one.size();
  const std::size_t words = (n + 63) / 64;
  // For each score present, a map of the offsets that hold one; made in one sweep.
  std::vector<int> slot(256, -1);
  std::vector<std::vector<std::uint64_t>> holds;
  for (std::size_t x = 0; x < n; ++x) {
    if (others.block_less_one[x] == no_candidate) continue;
    const std::uint8_t score = structure_score(others.facts[x]);
    if (slot[score] < 0) {
      slot[score] = static_cast<int>(holds.size());
      holds.emplace_back(words, 0);
    }
    holds[static_cast<std::size_t>(slot[score])][x / 64] |= 1ull << (x % 64);
  }
  for (std::size_t score = slot.size(); score-- > 0;) {
    if (slot[score] < 0) continue;
    const std::vector<std::uint64_t>& map = holds[static_cast<std::size_t>(slot[score])];
    // Sweeping up, the first taken position at or after the sweep.
    std::size_t blocked = taken.next_taken(0);
    for (std::size_t w = 0; w < words; ++w) {
      // A start on a taken byte never fits: those are passed over a word at a time.
      for (std::uint64_t bits = map[w] & ~taken.word(w); bits != 0;) {
        const std::size_t x = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        if (blocked < x) blocked = taken.next_taken(x);
        const std::size_t end = x + std::size_t{others.block_less_one[x]} + 1;
        if (blocked < end) continue;
        taken.take(x, end);
        blocked = x;
        bits &= ~taken.word(w);
        candidate c{};
        c.offset = static_cast<std::uint32_t>(x);
        c.block_less_one = others.block_less_one[x];
        c.format = others.format[x];
        c.facts = static_cast<std::uint8_t>(others.facts[x] & ~smaller_bit);
        kept.push_back(kept_block{c, false, false, false});
      }
    }
  }
}

// The unpacked_length a block of `block` bytes at `x` needs, for the formats that take one.
std::int32_t length_for_block(byte_view rom, scan_kind kind, std::size_t x, std::size_t block) {
  if (kind == scan_kind::super_ghouls) {
    // Groups up to the closing 00, which is the block's last byte.
    std::size_t p = x, groups = 0;
    while (p + 1 < x + block && p < rom.size) {
      p += 2 + static_cast<std::size_t>(__builtin_popcount(rom.data[p]));
      ++groups;
    }
    return static_cast<std::int32_t>(groups * 8);
  }
  if (kind == scan_kind::doublemoon) {
    // The mask that, with the data bytes its 1 bits call for, makes up the block.
    std::size_t mask = 0, ones = 0;
    while (mask + ones < block && x + mask < rom.size)
      ones += static_cast<std::size_t>(__builtin_popcount(rom.data[x + mask++]));
    return static_cast<std::int32_t>(mask * 8);
  }
  return 0;
}

// --- Ranking ----------------------------------------------------------------------------

found_block finish(const run_context& run, const kept_block& k, check_worker& worker,
                   check_memo& memo) {
  candidate c = k.c;
  const format_context& f = run.formats[c.format];
  if (!k.sizes_known) {
    // Sizes from a decode of the block, which must take exactly its bytes.
    const std::size_t window = std::min(read_window_size, run.rom.size - c.offset);
    const decode_result r = f.format->decode(byte_view{run.rom.data + c.offset, window},
                                             byte_span{worker.buffers->output, max_block_size},
                                             length_for_block(run.rom, f.kind, c.offset, c.block()),
                                             byte_span{worker.buffers->history, history_ring_size});
    std::memset(worker.buffers->output, 0, std::min(r.produced, max_block_size));
    c.produced = static_cast<std::uint32_t>(r.produced);
    c.consumed = static_cast<std::uint16_t>(r.consumed);
  }
  bool reencodes = false;
  // A block kept as re-encoding is packed again here too, so that no line claims it
  // without the encoder having said so.
  const output_statistics stats = memo.checked(run, c, worker, k.pack_again, reencodes);
  found_block b{f.index,
                c.offset,
                static_cast<std::uint32_t>(c.block()),
                c.produced,
                f.takes_length ? c.produced : 0,
                0,
                c.bits(),
                0,
                0};
  if (!stats.decoded) return b;
  const bool significant =
      reencodes && k.significant && !stats.padding && !stats.fill && !stats.few_values;
  const bool smaller = c.block() < c.produced;
  if (significant) b.evidence |= found_reencodes;
  if (reencodes && !significant) b.evidence |= found_reencodes_weakly;
  const bool forms = stats.packer_forms;
  if (!forms) b.evidence |= found_odd_forms;
  if (!stats.header_agrees) b.evidence |= found_header_disagrees;
  if (stats.few_values) b.evidence |= found_few_values;
  if (stats.padding) b.evidence |= found_padding;
  if (stats.fill) b.evidence |= found_fill;
  if (!smaller) b.evidence |= found_not_smaller;
  unsigned score = 0;
  if (significant) {
    score = reencodes_score;
  } else {
    if (reencodes) score += weak_reencode_points;
    if (forms) score += forms_points;
    if (stats.header_agrees) score += header_points;
    if (!stats.few_values) score += values_points;
    if (!stats.padding && !stats.fill) score += padding_points;
    if (smaller) score += smaller_points;
  }
  b.score = static_cast<std::uint8_t>(score);
  return b;
}

// How plainly both edges of the block [x, end) meet padding, walls or the ROM's edges.
unsigned boundary_strength(byte_view rom, const find_detail::wall_list& walls, std::size_t x,
                           std::size_t end) {
  return find_detail::start_strength(rom, &walls, x) + find_detail::end_strength(rom, &walls, end);
}

// The padding before a block is no part of it (pipedream's fill byte may be padding).
bool starts_in_padding(const run_context& run, std::uint8_t format, std::size_t x) {
  const byte_view rom = run.rom;
  return run.formats[format].kind != scan_kind::pipedream && x > 0 && padding_value(rom.data[x]) &&
         rom.data[x - 1] == rom.data[x];
}

// Steps of the placing order between two strengths of a boundary, so that a tie can be broken.
constexpr unsigned likeness_scale = 16;

// For a format whose lengths are guesses: its evidence says little about where a block starts
// or ends. Blocks lie between other blocks and padding, so the candidates whose edges meet
// those most plainly keep their bytes first, then by offset; none starts inside padding.
void place_by_boundaries(const run_context& run, const std::vector<candidate>& list,
                         const std::vector<char>& is_strong, bool sizes_known, occupancy& taken,
                         std::vector<kept_block>& kept) {
  const byte_view rom = run.rom;
  std::vector<unsigned> strength(list.size());
  // A block in a run of blocks one after another meets its neighbours, and the run's edges
  // meet padding: the scan rates it by those.
  for (std::size_t i = 0; i < list.size(); ++i) {
    const bool pages = run.formats[list[i].format].kind != scan_kind::pipedream;
    const unsigned edges =
        (pages ? find_detail::placed_start_strength(rom, &run.walls, list[i].offset)
               : find_detail::start_strength(rom, &run.walls, list[i].offset)) +
        find_detail::end_strength(rom, &run.walls, list[i].end());
    strength[i] = std::max<unsigned>(list[i].boundary, edges) * likeness_scale;
    // A doublemoon block's edges often tie with those of a block cut elsewhere in the same
    // run: of those, the one whose mask reads most like a mask is placed first.
    if (run.formats[list[i].format].kind == scan_kind::doublemoon) {
      const double likeness =
          find_detail::mask_likeness(rom, list[i].offset, list[i].offset + list[i].consumed);
      strength[i] += static_cast<unsigned>(likeness * (likeness_scale - 1));
    }
  }
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (strength[a] != strength[b]) return strength[a] > strength[b];
    return list[a].offset < list[b].offset;
  });
  for (std::size_t i : order) {
    const candidate& c = list[i];
    if (starts_in_padding(run, c.format, c.offset) || !taken.free(c.offset, c.end())) continue;
    taken.take(c.offset, c.end());
    // Each is packed again at the end: these are few, and a block the scan could not weigh
    // (too little evidence to list it among those that re-encode) still shows that it does.
    kept.push_back(kept_block{c, true, is_strong[i] != 0, sizes_known});
  }
}

// Passes 1 to 4 over one group of formats, adding the candidates that stay to `kept`.
void resolve_group(run_context& run, const std::vector<std::uint8_t>& group,
                   std::vector<kept_block>& kept) {
  const byte_view rom = run.rom;
  phase_clock clock;
  // Passes 1 to 3: the candidates that re-encode, and the ones among them that stay.
  other_candidates others;
  others.block_less_one.assign(rom.size, no_candidate);
  others.facts.assign(rom.size, 0);
  others.format.assign(rom.size, 0);
  std::vector<candidate> list = scan_all(run, group, others);
  clock.mark("scans");
  settle_reencoding(run, list);
  clock.mark("re-encoding");
  std::vector<candidate> reencoding;
  for (const candidate& c : list) {
    if (c.reencodes) {
      reencoding.push_back(c);
    } else {
      // The encoder did not give it back: one of the others.
      offer_other(others, c);
    }
  }
  list.swap(reencoding);
  std::vector<candidate>().swap(reencoding);
  clock.mark("split");
  std::vector<char> is_strong(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    is_strong[i] = list[i].bits() >= run.significant_bits && list[i].block() < list[i].produced;
  occupancy taken(rom.size + 1);
  if (run.use_walls) {
    for (const auto& wall : run.walls)
      taken.take(wall.first, wall.second);
    place_by_boundaries(run, list, is_strong, true, taken, kept);
    // The ones that do not re-encode follow in the room left, in the same order.
    std::vector<candidate> rest;
    for (std::size_t x = 0; x < rom.size; ++x) {
      if (others.block_less_one[x] == no_candidate || starts_in_padding(run, others.format[x], x)) {
        continue;
      }
      candidate c{};
      c.offset = static_cast<std::uint32_t>(x);
      c.block_less_one = others.block_less_one[x];
      c.format = others.format[x];
      c.facts = static_cast<std::uint8_t>(others.facts[x] & ~smaller_bit);
      rest.push_back(c);
    }
    place_by_boundaries(run, rest, std::vector<char>(rest.size(), 0), false, taken, kept);
    clock.mark("overlaps");
    return;
  }
  std::vector<char> padded = padded_fronts(rom, list);
  claim_by_header(rom, run, list, padded);
  const std::vector<char> inside = contained(rom, list, padded, literal_containers(list, padded));
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!inside[i] && !padded[i]) members.push_back(i);
  const std::size_t first_kept = kept.size();
  std::vector<std::uint32_t> strong_ends;
  for (std::size_t i : members)
    if (is_strong[i]) strong_ends.push_back(static_cast<std::uint32_t>(list[i].end()));
  std::sort(strong_ends.begin(), strong_ends.end());
  for (std::size_t i : most_evidence(rom, list, members, strong_ends, taken))
    kept.push_back(kept_block{list[i], true, is_strong[i] != 0, true});
  for (std::size_t k = first_kept; k < kept.size(); ++k)
    taken.take(kept[k].c.offset, kept[k].c.end());
  std::vector<candidate>().swap(list);
  clock.mark("overlaps");
  // Pass 4: the rest in the room left.
  keep_others(others, taken, kept);
  clock.mark("others");
}

// The most padding a boundary start looks back over.
constexpr std::size_t boundary_lookback = 16;

// Marks the blocks that start right after another block (of any format) or after padding,
// and rates how plainly each one's edges meet padding and the blocks that stand out.
void mark_boundaries(byte_view rom, const find_detail::wall_list& walls,
                     std::vector<found_block>& blocks) {
  std::vector<std::uint32_t> ends;
  for (const found_block& b : blocks)
    ends.push_back(b.offset + b.packed);
  std::sort(ends.begin(), ends.end());
  auto ends_at = [&](std::size_t p) { return std::binary_search(ends.begin(), ends.end(), p); };
  for (found_block& b : blocks) {
    const std::size_t x = b.offset;
    const std::size_t end = x + b.packed;
    bool after = x == 0 || ends_at(x);
    if (!after && padding_value(rom.data[x - 1])) {
      const byte v = rom.data[x - 1];
      std::size_t p = x;
      while (p > 0 && x - p < boundary_lookback && rom.data[p - 1] == v)
        --p;
      after = x - p >= 2 || p == 0 || ends_at(p);
    }
    if (after) b.evidence |= found_after_boundary;
    b.boundary = static_cast<std::uint8_t>(boundary_strength(rom, walls, x, end));
  }
}

// Padding that meets both edges of a block is evidence too: a parse that happens to re-encode
// seldom begins and ends exactly where padding does. Each unit of boundary strength (a byte of
// padding beside an edge, up to 16 a side) counts for this many bits.
constexpr double boundary_unit_bits = 0.5;

// A block that re-encodes, weakly only for want of bits, re-encodes beyond chance where its
// edges make up the difference.
void count_boundaries_in(const run_context& run, std::vector<found_block>& blocks) {
  constexpr std::uint16_t flaws = found_few_values | found_padding | found_fill | found_not_smaller;
  for (found_block& b : blocks) {
    if (!(b.evidence & found_reencodes_weakly) || (b.evidence & flaws)) continue;
    if (b.bits + boundary_unit_bits * b.boundary < run.significant_bits) continue;
    b.evidence =
        static_cast<std::uint16_t>((b.evidence & ~found_reencodes_weakly) | found_reencodes);
    b.score = reencodes_score;
  }
}

// The evidence of a block's structure and its edges together, in halves of a bit, as the test
// of chance above adds them. For the formats whose lengths are guesses the bits say little of
// where a block starts and ends, so that their edges alone rank them (0 here).
unsigned half_bits_with_edges(const found_block& b, format_set guessed) {
  static_assert(boundary_unit_bits == 0.5, "a unit of boundary strength is half a bit");
  if (guessed & (format_set{1} << b.format)) return 0;
  return 2u * b.bits + b.boundary;
}

// Best first: the score, then a start where blocks are put, then the evidence of the block's
// structure and its edges together, then how plainly its edges meet its neighbours, then the
// bits. So among blocks that re-encode weakly, a small block whose ops beat chance by more
// comes before a looser one that only meets more padding.
bool ranks_before(const found_block& a, const found_block& b, format_set guessed) {
  if (a.score != b.score) return a.score > b.score;
  const bool a_after = a.evidence & found_after_boundary;
  const bool b_after = b.evidence & found_after_boundary;
  if (a_after != b_after) return a_after;
  const unsigned a_evidence = half_bits_with_edges(a, guessed);
  const unsigned b_evidence = half_bits_with_edges(b, guessed);
  if (a_evidence != b_evidence) return a_evidence > b_evidence;
  if (a.boundary != b.boundary) return a.boundary > b.boundary;
  if (a.bits != b.bits) return a.bits > b.bits;
  if (a.offset != b.offset) return a.offset < b.offset;
  return a.format < b.format;
}

constexpr const char* own_end_formats[] = {"generic", "gb",        "rampart", "gyruss",
                                           "oni2",    "nametable", "sprite",  "last_bible"};
constexpr const char* guessed_length_formats[] = {"doublemoon", "super_ghouls", "pipedream"};

template <std::size_t n>
format_set set_of(const char* const (&names)[n]) {
  format_set set = 0;
  for (const char* name : names) {
    const format_descriptor* format = find_format(name);
    if (format != nullptr) set |= format_set{1} << (format - format_table);
  }
  return set;
}

// The evidence words, in the order they stand on a line.
struct evidence_word {
  found_evidence flag;
  const char* word;
};

constexpr evidence_word evidence_words[] = {
    {found_reencodes, "reencodes"},
    {found_reencodes_weakly, "reencodes_weakly"},
    {found_odd_forms, "odd_forms"},
    {found_header_disagrees, "header_disagrees"},
    {found_few_values, "few_values"},
    {found_padding, "padding"},
    {found_fill, "fill"},
    {found_after_boundary, "after_boundary"},
    {found_not_smaller, "not_smaller"},
};

}  // namespace

format_set formats_with_own_end() {
  return set_of(own_end_formats);
}

format_set formats_with_guessed_length() {
  return set_of(guessed_length_formats);
}

bool parse_format_set(const char* word, format_set& formats, std::string& bad) {
  formats = 0;
  const char* p = word;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const std::string name(p,
                           comma == nullptr ? std::strlen(p) : static_cast<std::size_t>(comma - p));
    const format_descriptor* format = find_format(name.c_str());
    if (name == "all") {
      formats |= formats_with_own_end();
    } else if (format != nullptr) {
      formats |= format_set{1} << (format - format_table);
    } else {
      bad = name;
      return false;
    }
    if (comma == nullptr) return true;
    p = comma + 1;
  }
}

find_result find_blocks(byte_view rom, const find_options& options) {
  find_result result;
  if (rom.size == 0 || options.formats == 0) return result;
  run_context run;
  run.rom = rom;
  run.options = options;
  run.cores =
      options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  // Bits of chance a block must beat: one try per offset.
  run.significant_bits = std::log2(static_cast<double>(rom.size) + 1) + significance_margin_bits;
  run.room = reencoding_room(rom.size);
  phase_clock clock;
  // The formats whose lengths are guesses keep out of the blocks of the formats that end by
  // themselves, so when one is named, those are searched too (and listed only if named).
  const format_set guessed = formats_with_guessed_length();
  format_set searched = options.formats;
  if (searched & guessed) searched |= formats_with_own_end();
  for (std::size_t i = 0; i < format_count; ++i) {
    if (!(searched & (format_set{1} << i))) continue;
    format_context f{};
    f.format = &format_table[i];
    if (!find_detail::scan_kind_of(f.format->name, f.kind)) continue;
    f.index = static_cast<std::uint8_t>(run.formats.size());
    f.takes_length = f.format->unpacked_length != length_argument::none;
    run.formats.push_back(f);
  }
  set_weights(run);
  clock.mark("chance counts");
  // The formats whose blocks end by themselves compete for the ROM's bytes together; a format
  // whose lengths are guesses competes only with itself and the walls those leave.
  std::vector<std::vector<std::uint8_t>> groups(1);
  for (const format_context& f : run.formats) {
    if (guessed & (format_set{1} << (f.format - format_table))) {
      groups.push_back({f.index});
    } else {
      groups[0].push_back(f.index);
    }
  }
  std::vector<kept_block> kept;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].empty()) continue;
    resolve_group(run, groups[g], kept);
    if (g == 0) {
      for (const kept_block& k : kept) {
        if (k.pack_again && k.significant) {
          run.walls.push_back({k.c.offset, static_cast<std::uint32_t>(k.c.end())});
        }
      }
      std::sort(run.walls.begin(), run.walls.end());
      run.use_walls = true;
    }
  }
  // Only the formats asked for are listed.
  kept.erase(std::remove_if(kept.begin(), kept.end(),
                            [&](const kept_block& k) {
                              const std::size_t f = run.formats[k.c.format].format - format_table;
                              return !(options.formats & (format_set{1} << f));
                            }),
             kept.end());
  // Pass 5.
  result.blocks.resize(kept.size());
  std::vector<check_worker> workers(check_threads(rom.size, run.cores));
  check_memo memo(false);
  run_parallel(kept.size(), static_cast<unsigned>(workers.size()), [&](std::size_t k, unsigned w) {
    result.blocks[k] = finish(run, kept[k], workers[w], memo);
    result.blocks[k].format =
        static_cast<std::uint8_t>(run.formats[kept[k].c.format].format - format_table);
  });
  clock.mark("final checks");
  mark_boundaries(rom, run.walls, result.blocks);
  count_boundaries_in(run, result.blocks);
  std::sort(
      result.blocks.begin(), result.blocks.end(),
      [&](const found_block& a, const found_block& b) { return ranks_before(a, b, guessed); });
  if (options.top != 0 && result.blocks.size() > options.top) result.blocks.resize(options.top);
  result.dropped_for_memory = run.dropped;
  return result;
}

std::string found_line(const found_block& block) {
  const format_descriptor& format = format_table[block.format];
  char name[64];
  std::snprintf(name, sizeof name, "found_%s_%x.bin", format.name, block.offset);
  char line[256];
  switch (format.unpacked_length) {
    case length_argument::none:
      std::snprintf(line, sizeof line, "%s %x %s", format.decode_keyword, block.offset, name);
      break;
    case length_argument::after_file:
      std::snprintf(line, sizeof line, "%s %x %s %x", format.decode_keyword, block.offset, name,
                    block.length_argument);
      break;
    case length_argument::before_file:
      std::snprintf(line, sizeof line, "%s %x %x %s", format.decode_keyword, block.offset,
                    block.length_argument, name);
      break;
  }
  std::string out = line;
  std::snprintf(line, sizeof line, " score=%u bits=%u packed=%x unpacked=%x", block.score,
                block.bits, block.packed, block.unpacked);
  out += line;
  for (const evidence_word& w : evidence_words) {
    if (block.evidence & w.flag) {
      out += ' ';
      out += w.word;
    }
  }
  return out;
}

std::vector<std::string> found_line_words() {
  std::vector<std::string> words = {"score=", "bits=", "packed=", "unpacked="};
  for (const evidence_word& w : evidence_words)
    words.push_back(w.word);
  return words;
}

}  // namespace romcodec

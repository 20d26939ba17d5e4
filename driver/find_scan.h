// The finder's first pass: for every start offset of a stretch of the ROM, what a decode from
// there would give (whether it ends cleanly inside its window, the bytes it takes and
// produces, its ops), without decoding. Each format's stream is a chain of ops that can be
// read one at a time, so the pass parses each position once and remembers where the parse
// from it leads; a start then costs a look-up, or a few jumps along its chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bytes.h"

namespace romcodec::find_detail {

// What the pass can tell about a block.
enum fact_flag : std::uint8_t {
  packer_forms = 1,   // every op, header and terminator is one the exact packer writes
  header_agrees = 2,  // the header counts exactly the bytes the block's ops take
  consistent = 4,     // passes every check that the exact packer's blocks pass on their own
};

// One start offset whose decode ends cleanly inside its window.
struct start_facts {
  std::uint32_t offset;
  std::uint32_t consumed;         // the count that makes the decode report's end offset
  std::uint32_t block;            // ROM bytes the block takes, closing bytes included
  std::uint32_t produced;         // bytes it unpacks to
  std::uint32_t length_argument;  // the unpacked_length a decode command needs; 0 where none
  std::uint32_t ops;              // ops, groups, rows or codes that make up the block
  std::uint32_t evidence;         // sixteenths of a bit: see evidence_weights
  std::uint8_t flags;             // fact_flag bits
  // The formats whose lengths are guesses: how plainly the edges of the run of blocks it
  // stands in meet padding, walls or the ROM's edges (0 to 2 * boundary_cap); 0 for the others.
  std::uint8_t boundary = 0;
};

// The op classes a format's evidence tells apart (literals, runs, copies, ...).
inline constexpr unsigned op_classes = 4;

// How often each class of op, read at a position of this ROM, fits the packer's rules (on its
// own and with the op after it), and how often a position holds the format's terminator.
// Positions inside runs of one value are left out: padding says nothing about chance.
struct chance_counts {
  std::uint64_t tried[op_classes] = {};
  std::uint64_t fitting[op_classes] = {};
  std::uint64_t positions = 0;
  std::uint64_t ends = 0;
  std::uint64_t op_bytes = 0;  // bytes the tried ops take, for the chance a header meets an end
  std::uint64_t zeros = 0;     // positions holding 00
};

// The evidence a block's structure gives, in sixteenths of a bit: for each op that fits,
// what chance would have to beat to make it fit (-log2 of its class's rate); for the end,
// what it would take to end there. Ops inside runs of one value give none.
struct evidence_weights {
  std::uint32_t op[op_classes] = {};
  std::uint32_t end = 0;
  // Where set (formats of one op class), the weight of a fitting op by its head (the class
  // of its first bytes, below op_heads), in place of op[0].
  const std::uint32_t* by_head = nullptr;
  // super_ghouls: what a group of eight equal bytes of each value is worth to a run of groups,
  // by how often the ROM's data repeats the value against a value chosen evenly; below 0 for
  // values it seldom repeats. A mask 00 always fits, so its fit is no evidence, but its value
  // is: a block's closing 00 and the mask byte of the block right behind it read as such a
  // group, and a mask byte is seldom a value that data repeats.
  std::int32_t eight_equal[256] = {};
};

// The classes of an op's first bytes that chance is counted by: the count of 1 bits of its first
// byte and its second byte. A sprite group's head is its count of common bytes (the 1 bits of
// its mask) and the common byte: how often a group fits
// by chance hangs on both, and the data the group is read from shows in them. Groups read
// from text or machine code have commons of letters or opcodes and fit about as often as
// text and code do, far more often than the ROM's groups as a whole, so that a string read as
// groups must beat that; a tile's groups have commons of the values tiles repeat.
inline constexpr std::size_t op_heads = 9 * 256;

// How often an op of one head fits, over a sample of positions.
struct head_chance {
  std::uint32_t tried = 0;
  std::uint32_t fitting = 0;
};

inline constexpr unsigned evidence_unit = 16;

// Receives the facts of a scan, in increasing offset order.
class fact_sink {
 public:
  virtual ~fact_sink() = default;
  virtual void take(const start_facts& facts) = 0;
};

// How a format's stream is scanned.
enum class scan_kind {
  generic,
  rampart,
  gyruss,
  pipedream,
  gb,
  oni2,
  doublemoon,
  sprite,
  super_ghouls,
  nametable,
  last_bible,
};

// The scan of the format named `name`; false for a name no scan knows.
bool scan_kind_of(const char* name, scan_kind& kind);

// Stretches of the ROM that a block may not overlap (blocks of other formats), as sorted,
// disjoint [start, end) pairs.
using wall_list = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The starts one scan call covers: [first, last) of a ROM of `rom.size` bytes. The scans of
// the formats whose lengths are guesses keep their guesses out of `walls`.
// The starts of the formats whose lengths are guesses are only those where blocks are put:
// after padding or a wall, or (`chained`) wherever the caller says a block ends.
struct scan_range {
  std::size_t first;
  std::size_t last;
  const wall_list* walls = nullptr;
  bool chained = false;
};

// How plainly a block's edge meets what lies beside it: the padding (bytes of one of 00 and
// FF) just outside it, up to boundary_cap bytes, and the cap at the ROM's edge or a wall's.
// The formats whose lengths are guesses choose and rank their blocks by it.
inline constexpr unsigned boundary_cap = 16;
unsigned start_strength(byte_view rom, const wall_list* walls, std::size_t x);
// The formats whose lengths are guesses: blocks are put at the start of a page too, whatever
// lies before it.
inline constexpr std::size_t page_size = 0x1000;
inline constexpr unsigned page_start_strength = boundary_cap / 2;
unsigned placed_start_strength(byte_view rom, const wall_list* walls, std::size_t x);
// How much [from, to) of the ROM reads like a doublemoon mask: the share of its bytes that
// repeat one of the bytes 1, 2, 4 or 8 places before them (inside the stretch). A mask maps
// the zero bytes of tiles or tilemaps, whose zeros repeat with their rows and entries; data
// bytes, and a mis-cut mask that holds them, repeat far less.
inline constexpr std::size_t mask_repeat_lags[] = {1, 2, 4, 8};
double mask_likeness(byte_view rom, std::size_t from, std::size_t to);
// x lies inside a run of 00 or FF, with the same byte on both sides of it.
bool inside_padding(byte_view rom, std::size_t x);
unsigned end_strength(byte_view rom, const wall_list* walls, std::size_t end);

// Adds the counts of a sample of the positions in `range`; where `by_head` is set (op_heads
// entries), also those of the ops by their head.
void count_chances(scan_kind kind, byte_view rom, scan_range range, chance_counts& counts,
                   head_chance* by_head = nullptr);
evidence_weights weights_of(scan_kind kind, const chance_counts& counts);

// super_ghouls: the groups of eight equal bytes that the ROM's runs of each value hold (a run
// of n bytes n / 8): how often data like the ROM's repeats a value over a group. Runs of 00
// and FF are not counted: they are padding as often as data.
struct eight_equal_counts {
  std::uint64_t runs[256] = {};
};
// Adds the runs that start in `range`.
void count_eight_equal(byte_view rom, scan_range range, eight_equal_counts& counts);
// Sets `weights.eight_equal` from the counts of the whole ROM; 00 and FF weigh 0.
void set_eight_equal_weights(const eight_equal_counts& counts, evidence_weights& weights);

// Whether the evidence of the format's ops is weighed by their head.
bool weighs_by_head(scan_kind kind);
// The weight of a fitting op by its head, in sixteenths of a bit: the rate at which ops of
// that head fit, taken with a number of tries more at the rate of all of them (`total`), so
// that a head seldom seen weighs about what every op does.
std::vector<std::uint32_t> head_weights(const std::vector<head_chance>& counts,
                                        const chance_counts& total);

// Working memory of one thread's scans, grown on first use and reused.
class scan_memory {
 public:
  // Room for `count` 32-bit words; earlier contents are not kept.
  std::uint32_t* words(std::size_t count);
  std::size_t bytes_held() const { return words_.capacity() * sizeof(std::uint32_t); }

 private:
  std::vector<std::uint32_t> words_;
};

// The memory a scan of `starts` start offsets needs, for the memory plan.
std::size_t scan_memory_bytes(scan_kind kind, std::size_t starts);

// The widest stretch of starts one call should take.
inline constexpr std::size_t segment_starts = 0x10000;

// Hands `sink` the facts of every start in `range` whose decode ends cleanly inside its
// window and produces at least `min_size` bytes (doublemoon and super_ghouls: with the
// unpacked_length the scan guesses). Reads only rom; at most one call per start.
void scan_starts(scan_kind kind, byte_view rom, scan_range range, std::size_t min_size,
                 const evidence_weights& weights, scan_memory& memory, fact_sink& sink);

}  // namespace romcodec::find_detail

// The state that every command shares for the whole run. The buffers are allocated once,
// zero-filled at the start, and never cleared between commands: each command overwrites
// only the bytes it writes.
#pragma once

#include <type_traits>

#include "codecs.h"
#include "file_store.h"
#include "formats.h"
#include "platform.h"
#include "reporter.h"
#include "rom_access.h"

namespace romcodec {

// The ROM-wide scan reads at most this much of the ROM.
inline constexpr std::size_t rom_image_size = 0x1000000;

struct workspace {
  byte source_buffer[max_block_size];        // packed window (decoders) or input bytes (encoders)
  byte work_buffer[max_block_size];          // unpacked bytes (decoders) or packed block (encoders)
  byte history_window[history_buffer_size];  // the last_bible ring, cleared by its commands
  byte check_buffer[max_block_size];         // where a packed block is decoded again before placing
  byte check_history[history_buffer_size];   // the ring of that check, so the real one stays
  byte rom_image[rom_image_size];            // the whole ROM, for the scan alone
  byte rom_backup[max_block_size];           // the ROM bytes a placement covers, until it is whole
  byte other_block[max_block_size];          // a packing mode's second block, beside work_buffer
  // The fast searches' tables; see scratch().
  alignas(search_scratch_alignment) byte search_memory[search_scratch_size];

  search_scratch& scratch() { return search_scratch_in(search_memory); }

  // The last_bible ring lives in the first bytes of its buffer and nothing reads the rest, so
  // the codecs get the ring alone: clearing the whole buffer would touch 16 pages more.
  byte_span history_ring() { return byte_span{history_window, history_ring_size}; }
  byte_span check_ring() { return byte_span{check_history, history_ring_size}; }
};

// No start-up code: in static storage the whole workspace is zero pages that cost nothing
// until a command touches them, so a small command starts as fast as a small program can.
static_assert(std::is_trivially_default_constructible_v<workspace>,
              "the workspace must need no constructor");

// Which block an encode command places: the exact one (today's bytes), the shortest one, or
// the exact one where it fits and else the shortest one.
enum class pack_mode { exact, smallest, fit };

// What one run holds besides the buffers.
struct run_state {
  workspace& ws;
  reporter& rep;
  rom_access& rom;
  file_store& files;
  pack_mode mode = pack_mode::exact;
};

}  // namespace romcodec

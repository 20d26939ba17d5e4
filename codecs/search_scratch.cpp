// The fast searches' scratch: each finder's tables side by side, so that one finder never
// disturbs another's (the gb tables stay empty between inputs).
#include <cstdlib>
#include <type_traits>

#include "codecs.h"
#include "gb_match.h"
#include "generic_match.h"
#include "last_bible_match.h"
#include "shortest.h"

namespace romcodec {

struct search_scratch {
  generic_match_tables generic;
  gb_match_tables gb;
  last_bible_match_tables last_bible;
  shortest_tables shortest;
  // The input that the caller keeps unchanged (see hold_search_input); empty when none.
  byte_view held;
};

static_assert(sizeof(search_scratch) <= search_scratch_size, "search_scratch_size is too small");
static_assert(alignof(search_scratch) <= search_scratch_alignment,
              "search_scratch_alignment is too small");
static_assert(std::is_trivially_default_constructible_v<search_scratch>,
              "zero-filled memory must be a scratch as it stands");

search_scratch& search_scratch_in(void* memory) {
  return *static_cast<search_scratch*>(memory);
}

search_scratch* new_search_scratch() {
  // calloc takes fresh zero pages from the system and leaves them untouched.
  return static_cast<search_scratch*>(std::calloc(1, sizeof(search_scratch)));
}

void delete_search_scratch(search_scratch* scratch) {
  std::free(scratch);
}

void hold_search_input(search_scratch& scratch, byte_view in) {
  // Whatever the tables indexed before the promise may have changed since.
  scratch.generic.indexed = byte_view{};
  scratch.held = in;
}

void release_search_input(search_scratch& scratch) {
  scratch.generic.indexed = byte_view{};
  scratch.held = byte_view{};
}

bool generic_index_ready(const search_scratch& scratch, byte_view in) {
  const auto same = [](byte_view a, byte_view b) { return a.data == b.data && a.size == b.size; };
  return in.size > 0 && same(scratch.held, in) && same(scratch.generic.indexed, in);
}

generic_match_tables& generic_tables_of(search_scratch& scratch) {
  return scratch.generic;
}

gb_match_tables& gb_tables_of(search_scratch& scratch) {
  return scratch.gb;
}

last_bible_match_tables& last_bible_tables_of(search_scratch& scratch) {
  return scratch.last_bible;
}

shortest_tables& shortest_tables_of(search_scratch& scratch) {
  return scratch.shortest;
}

}  // namespace romcodec

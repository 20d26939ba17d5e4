// The inputs that the benchmarks pack: what people pack (text, machine code, tiles and
// tilemaps, real ones among them) and what stresses a match search (two-symbol noise, periodic
// data, de Bruijn sequences, long runs). Files of this machine are read at run time and never
// stored: licence texts, a program's code, the message catalogues' Japanese text, and the real
// graphics, tilemaps and text in the shared corpus.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "generated_inputs.h"

namespace romcodec::bench {

using testing::bytes;

// The most any input holds: one block.
inline constexpr std::size_t input_size = 0x10000;

struct input {
  std::string name;   // one word, for benchmark names and file names
  std::string about;  // where the bytes come from, one line
  bytes data;         // at most input_size bytes; fewer when a real file is shorter
};

// Every input, made once. The folder of the shared corpus is taken from the environment
// (ROMCODEC_CORPUS) or else ../shared/corpus beside the source tree; an input whose files are
// missing is left out, with a line on standard error.
const std::vector<input>& inputs();

// The input named `name`, or null.
const input* input_named(const std::string& name);

}  // namespace romcodec::bench

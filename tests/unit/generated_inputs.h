// Deterministic inputs of the kinds that packers meet in ROMs: text, code-like bytes, tiles,
// long runs, periodic patterns and noise. Round-trip and differential tests draw from them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace romcodec::testing {

using bytes = std::vector<std::uint8_t>;

// A small fast generator so that every run sees the same inputs.
class random_bytes {
 public:
  explicit random_bytes(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ >> 16);
  }

  std::uint32_t below(std::uint32_t bound) { return bound == 0 ? 0 : next() % bound; }

 private:
  std::uint64_t state_;
};

inline bytes noise(std::size_t n, std::uint64_t seed) {
  random_bytes rng(seed);
  bytes out(n);
  for (auto& b : out)
    b = static_cast<std::uint8_t>(rng.next());
  return out;
}

// English-like text: words drawn with a skewed frequency, spaces, punctuation, line breaks.
inline bytes text(std::size_t n, std::uint64_t seed) {
  static const char* const words[] = {
      "the",   "of",     "and",    "to",    "a",        "in",      "is",     "it",    "you",
      "that",  "he",     "was",    "for",   "on",       "are",     "with",   "as",    "his",
      "they",  "be",     "at",     "one",   "have",     "this",    "from",   "or",    "had",
      "by",    "hot",    "word",   "but",   "what",     "some",    "we",     "can",   "out",
      "other", "were",   "all",    "there", "when",     "up",      "use",    "your",  "how",
      "said",  "an",     "each",   "she",   "which",    "do",      "their",  "time",  "if",
      "will",  "way",    "about",  "many",  "then",     "them",    "write",  "would", "like",
      "so",    "these",  "her",    "long",  "make",     "thing",   "see",    "him",   "two",
      "hero",  "castle", "dragon", "sword", "princess", "dungeon", "potion", "gold",  "king"};
  constexpr std::size_t word_count = sizeof(words) / sizeof(words[0]);
  random_bytes rng(seed);
  bytes out;
  out.reserve(n);
  std::size_t line = 0;
  while (out.size() < n) {
    // Squaring the draw favours the first, most common words.
    const std::uint32_t r = rng.below(word_count);
    const std::string word = words[(r * r) / word_count];
    for (char c : word)
      out.push_back(static_cast<std::uint8_t>(c));
    line += word.size() + 1;
    const std::uint32_t p = rng.below(20);
    if (p == 0) out.push_back('.');
    if (p == 1) out.push_back(',');
    if (line > 60) {
      out.push_back('\n');
      line = 0;
    } else {
      out.push_back(' ');
    }
  }
  out.resize(n);
  return out;
}

// Code-like bytes: a small set of opcodes with operands, many small and zero operands,
// and sequences that recur as routines do.
inline bytes code(std::size_t n, std::uint64_t seed) {
  static const std::uint8_t opcodes[] = {0xA9, 0x8D, 0xAD, 0x20, 0x60, 0xC2, 0xE2, 0x22, 0x6B,
                                         0xF4, 0x85, 0xA5, 0xD0, 0xF0, 0x80, 0xE8, 0xC8, 0x18};
  random_bytes rng(seed);
  bytes out;
  out.reserve(n);
  while (out.size() < n) {
    if (out.size() > 64 && rng.below(6) == 0) {
      // Repeat an earlier routine fragment.
      const std::size_t length = 4 + rng.below(28);
      const std::size_t from = rng.below(static_cast<std::uint32_t>(out.size() - length));
      for (std::size_t k = 0; k < length; ++k)
        out.push_back(out[from + k]);
      continue;
    }
    out.push_back(opcodes[rng.below(sizeof opcodes)]);
    const std::uint32_t operands = rng.below(3);
    for (std::uint32_t k = 0; k < operands; ++k) {
      const std::uint32_t kind = rng.below(4);
      out.push_back(static_cast<std::uint8_t>(kind == 0   ? 0
                                              : kind == 1 ? rng.below(16)
                                                          : rng.next()));
    }
  }
  out.resize(n);
  return out;
}

// Tile-like graphics: 32-byte 4bpp tiles drawn from a small palette of rows, with blank
// tiles and repeated tiles, as tile sets and nametables hold them.
inline bytes tiles(std::size_t n, std::uint64_t seed) {
  random_bytes rng(seed);
  bytes rows[16];
  for (auto& row : rows) {
    row.resize(2);
    row[0] = static_cast<std::uint8_t>(rng.below(4) == 0 ? 0 : rng.next());
    row[1] = static_cast<std::uint8_t>(rng.below(3) == 0 ? 0 : rng.next());
  }
  bytes out;
  out.reserve(n);
  while (out.size() < n) {
    const std::uint32_t kind = rng.below(8);
    if (kind == 0) {
      out.insert(out.end(), 32, 0);
    } else if (kind == 1 && out.size() >= 32) {
      const std::size_t tile = rng.below(static_cast<std::uint32_t>(out.size() / 32));
      out.insert(out.end(), out.begin() + tile * 32, out.begin() + tile * 32 + 32);
    } else {
      for (int r = 0; r < 16; ++r) {
        const bytes& row = rows[rng.below(4) == 0 ? rng.below(16) : r % 4];
        out.insert(out.end(), row.begin(), row.end());
      }
    }
  }
  out.resize(n);
  return out;
}

// `n` bytes of one value.
inline bytes run(std::size_t n, std::uint8_t value) {
  return bytes(n, value);
}

// A pattern of `period` bytes repeated to `n` bytes.
inline bytes periodic(std::size_t n, std::size_t period, std::uint64_t seed) {
  const bytes unit = noise(period, seed);
  bytes out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = unit[i % period];
  return out;
}

// Runs of random lengths, some very long, with noise between them.
inline bytes runs_and_noise(std::size_t n, std::uint64_t seed) {
  random_bytes rng(seed);
  bytes out;
  out.reserve(n);
  while (out.size() < n) {
    const std::uint32_t kind = rng.below(4);
    const std::uint8_t value = static_cast<std::uint8_t>(rng.below(4) == 0 ? 0 : rng.next());
    const std::size_t length = kind == 0   ? 1 + rng.below(3)
                               : kind == 1 ? 1 + rng.below(300)
                               : kind == 2 ? 1000 + rng.below(3000)
                                           : 1 + rng.below(8);
    if (kind == 3) {
      for (std::size_t k = 0; k < length; ++k)
        out.push_back(static_cast<std::uint8_t>(rng.next()));
    } else {
      out.insert(out.end(), length, value);
    }
  }
  out.resize(n);
  return out;
}

// How many generated inputs a differential test tries: a handful in `make test`, and as
// many as ROMCODEC_DIFF_ROUNDS says in the long run.
inline int differential_rounds(int quick) {
  const char* text = std::getenv("ROMCODEC_DIFF_ROUNDS");
  if (text == nullptr) return quick;
  const int rounds = std::atoi(text);
  return rounds > 0 ? rounds : quick;
}

}  // namespace romcodec::testing

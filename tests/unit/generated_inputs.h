// Deterministic inputs of the kinds that packers meet in ROMs: text, code-like bytes, tiles,
// long runs, periodic patterns and noise. Round-trip and differential tests draw from them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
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

// The pieces one after another.
inline bytes cat(std::initializer_list<bytes> pieces) {
  bytes out;
  for (const bytes& piece : pieces)
    out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// `unit` repeated `times` times.
inline bytes repeat(const bytes& unit, std::size_t times) {
  bytes out;
  for (std::size_t i = 0; i < times; ++i)
    out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// A pattern of `period` noise bytes repeated and cut to `length` bytes.
inline bytes cut_pattern(std::size_t period, std::size_t length, std::uint64_t seed) {
  bytes out = repeat(noise(period, seed), length / period + 1);
  out.resize(length);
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

// Random bytes of two values, 0x00 and 0xFF: few symbols make many equally long matches.
inline bytes two_symbols(std::size_t n, std::uint64_t seed) {
  random_bytes rng(seed);
  bytes out(n);
  for (auto& b : out)
    b = (rng.next() & 1) != 0 ? 0xFF : 0x00;
  return out;
}

// The least de Bruijn sequence of `symbols` symbols (0, 1, ...) and order `order`: every string
// of `order` symbols once, symbols^order bytes in all (the FKM construction from Lyndon words).
inline bytes de_bruijn(unsigned symbols, unsigned order) {
  bytes out;
  std::vector<unsigned> a(order + 1, 0);
  auto step = [&](auto& self, unsigned t, unsigned p) -> void {
    if (t > order) {
      if (order % p == 0) {
        for (unsigned j = 1; j <= p; ++j)
          out.push_back(static_cast<std::uint8_t>(a[j]));
      }
      return;
    }
    a[t] = a[t - p];
    self(self, t + 1, p);
    for (unsigned c = a[t - p] + 1; c < symbols; ++c) {
      a[t] = c;
      self(self, t + 1, t);
    }
  };
  step(step, 1, 1);
  return out;
}

// Runs of a few byte values, 1 to 24 long, each followed by one or two other bytes: the
// shape of zero-padded machine code, where many runs end the same way.
inline bytes short_runs(std::size_t n, std::uint64_t seed) {
  random_bytes rng(seed);
  bytes out;
  while (out.size() < n) {
    const std::uint8_t value = static_cast<std::uint8_t>(rng.below(3) * 0x7F);
    out.insert(out.end(), 1 + rng.below(24), value);
    for (std::uint32_t k = 1 + rng.below(2); k > 0; --k)
      out.push_back(static_cast<std::uint8_t>(rng.below(6)));
  }
  out.resize(n);
  return out;
}

// Pieces of every kind with lengths and distances around short-distance formats' limits: runs,
// text, noise, short and long periods, and repeats of earlier bytes from up to 300 back. It
// switches often between long copies and literal stretches.
inline bytes mixed(std::size_t n, std::uint64_t seed) {
  random_bytes rng(seed);
  bytes out;
  while (out.size() < n) {
    const std::uint32_t kind = rng.below(5);
    const std::size_t length = 1 + rng.below(kind == 2 ? 50 : 300);
    if (kind == 0) {
      out.insert(out.end(), length, static_cast<std::uint8_t>(rng.below(3) == 0 ? 0 : rng.next()));
    } else if (kind == 1) {
      const bytes piece = text(length, rng.next());
      out.insert(out.end(), piece.begin(), piece.end());
    } else if (kind == 2) {
      const bytes piece = noise(length, rng.next());
      out.insert(out.end(), piece.begin(), piece.end());
    } else if (kind == 3) {
      const bytes piece = periodic(2 * length, 1 + rng.below(260), rng.next());
      out.insert(out.end(), piece.begin(), piece.end());
    } else if (!out.empty()) {
      const std::size_t back =
          1 + rng.below(static_cast<std::uint32_t>(out.size() < 300 ? out.size() : 300));
      const std::size_t from = out.size() - back;
      for (std::size_t k = 0; k < length; ++k)
        out.push_back(out[from + k]);
    }
  }
  out.resize(n);
  return out;
}

// The greatest k with 2^k <= n, at least 1.
inline unsigned order_within(std::size_t n) {
  unsigned k = 1;
  while ((std::size_t{2} << k) <= n)
    ++k;
  return k;
}

struct named_input {
  std::string name;
  bytes data;
};

// What a format's differential inputs gather around, besides the kinds every format gets.
struct format_limits {
  // The longest copy, run, pattern or literal: runs, patterns and copies of about these
  // lengths, and whole inputs of them.
  std::vector<std::size_t> lengths;
  // How far back a copy reaches, and periods that the search treats apart: blocks repeated at
  // these distances with bytes changed here and there, and inputs of these periods.
  std::vector<std::size_t> distances;
};

// The inputs of round `round` of a fast search's differential test: every kind of data at
// about `n` bytes (none longer than a block), periodic data, and pieces around the format's
// limits.
inline std::vector<named_input> differential_inputs(int round, std::size_t n,
                                                    const format_limits& limits) {
  constexpr std::size_t block = 0x10000;
  const std::uint64_t seed = 1000 + static_cast<std::uint64_t>(round);
  const std::string tag = "_" + std::to_string(round);
  const std::size_t longer = 4 * n < block ? 4 * n : block;
  std::vector<named_input> inputs = {
      {"text" + tag, text(n, seed)},
      {"code" + tag, code(n, seed)},
      {"tiles" + tag, tiles(n, seed)},
      {"noise" + tag, noise(n / 2, seed)},
      {"runs_and_noise" + tag, runs_and_noise(longer, seed)},
      {"short_runs" + tag, short_runs(n, seed)},
      {"mixed" + tag, mixed(n, seed)},
      {"two_symbols" + tag, two_symbols(n, seed)},
      // Every string of order bits once: matches one bit short of unique everywhere.
      {"de_bruijn" + tag, de_bruijn(2, order_within(n))},
      // Searches that change their method part way through meet these.
      {"runs_then_text" + tag, cat({run(n / 2, 0x20), text(n / 2, seed)})},
      {"text_then_runs" + tag, cat({text(n / 4, seed), run(longer / 2, 0), text(64, seed)})},
      {"zeros_text_zeros" + tag, cat({run(n / 3, 0), text(n / 3, seed), run(n / 3, 0)})},
      {"periodic_then_code" + tag,
       cat({periodic(n, 3 + static_cast<std::size_t>(round) % 40, seed), code(n / 3, seed)})},
  };
  for (std::size_t period = 1; period <= 20; ++period) {
    inputs.push_back({"periodic_" + std::to_string(period) + tag,
                      cat({noise(static_cast<std::size_t>(round) % 7, seed),
                           cut_pattern(period, n + period, seed + period), text(period, seed)})});
  }
  // Short periods broken here and there.
  random_bytes rng(seed);
  for (std::size_t period : {5u, 8u, 13u, 16u}) {
    bytes input =
        cat({noise(static_cast<std::size_t>(round) % 5, seed), periodic(n, period, seed)});
    for (int k = 0; k < 12; ++k)
      input[rng.below(static_cast<std::uint32_t>(input.size()))] ^= 0x20;
    inputs.push_back({"broken_period_" + std::to_string(period) + tag, input});
  }
  for (std::size_t distance : limits.distances) {
    const std::string at = std::to_string(distance) + tag;
    inputs.push_back({"period_" + at, periodic(n, distance, seed + distance)});
    const bytes unit = text(distance, seed + distance);
    bytes input = cat({unit, unit, unit});
    for (int k = 0; k < 40; ++k)
      input[rng.below(static_cast<std::uint32_t>(input.size()))] ^= 1;
    inputs.push_back({"changed_repeats_" + at, input});
  }
  for (std::size_t length : limits.lengths) {
    const std::string at = std::to_string(length) + tag;
    inputs.push_back({"run_" + at, cat({noise(5, seed), run(length, 0x41), noise(5, seed + 1)})});
    inputs.push_back({"pairs_" + at, cat({cut_pattern(2, 2 * length, seed), noise(3, seed)})});
    inputs.push_back({"quads_" + at, cat({cut_pattern(4, 4 * length, seed), noise(3, seed)})});
    const bytes unit = code(length, seed);
    inputs.push_back({"copies_" + at, cat({unit, noise(4, seed), unit, unit, run(length, 0x5A),
                                           noise(3, seed), run(2 * length, 0)})});
    inputs.push_back({"text_of_" + at, text(length, seed)});
    inputs.push_back({"run_of_" + at, run(length, static_cast<std::uint8_t>(seed))});
    inputs.push_back({"mixed_of_" + at, mixed(length, seed)});
    inputs.push_back({"pairs_of_" + at, cut_pattern(2, length, seed)});
    inputs.push_back({"noise_of_" + at, noise(length, seed)});
  }
  return inputs;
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

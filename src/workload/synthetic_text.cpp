/*
 * Kind and key are mixed into a seed, and a small integer generator started from it picks words
 * out of a fixed list; integer arithmetic alone makes the text repeatable across machines.
 */
#include "workload/synthetic_text.hpp"

#include <array>
#include <string_view>

#include "suite/v2/suite.hpp"

namespace workload {
namespace {

// Common English words: each is one token in the usual tokenizers.
constexpr std::array<std::string_view, 64> vocabulary = {
    "the",  "of",    "and",   "to",    "in",    "is",   "that",  "for",  "it",    "as",   "with",
    "was",  "on",    "be",    "at",    "by",    "this", "had",   "not",  "are",   "but",  "from",
    "or",   "have",  "an",    "they",  "which", "one",  "you",   "were", "all",   "we",   "her",
    "she",  "there", "would", "their", "will",  "when", "who",   "him",  "been",  "has",  "more",
    "if",   "no",    "out",   "so",    "said",  "what", "up",    "its",  "about", "than", "into",
    "them", "can",   "only",  "other", "new",   "some", "could", "time", "these"};

// Advances the caller's state, so repeated calls walk through a sequence.
std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void append_words(std::string& out, TextKind kind, std::uint64_t key, std::uint32_t words) {
  std::uint64_t state = suite::v2::suite_seed ^ (static_cast<std::uint64_t>(kind) << 56);
  // key is this function's own copy, so advancing it here does not touch the caller's.
  state ^= splitmix64(key);
  std::uint64_t bits = 0;
  for (std::uint32_t i = 0; i < words; ++i) {
    // One draw gives ten words of six bits each.
    if (i % 10 == 0) bits = splitmix64(state);
    out += ' ';
    // The mask matches the 64 entries, so a changed list size needs a new mask and shift.
    out += vocabulary[bits & 63u];
    bits >>= 6;
  }
}

}  // namespace workload

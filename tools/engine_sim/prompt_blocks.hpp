#pragma once
// The prompt as the prefix cache sees it: cut into blocks of 16 tokens (64
// bytes at the simulator's four bytes a token), each keyed by a hash chained
// over every block before it, so that equal keys mean equal whole prefixes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace engine_sim {

inline constexpr std::uint64_t prefix_block_tokens = 16;
inline constexpr std::size_t prefix_block_bytes = 64;

class PromptBlocks {
 public:
  // Adds prompt text at the end; each block filled gets its key.
  void append(std::string_view text);
  // Mixes a tag into the block being filled without taking room in it: what
  // the prompt holds beside its counted text (a message's role, an image),
  // so that blocks match only when that matches too.
  void mark(std::string_view tag);

  // Keys of the full blocks, in prompt order; a partial tail has none.
  std::span<const std::uint64_t> keys() const { return keys_; }
  // How many leading blocks a lookup may take: an engine recomputes at
  // least the prompt's last token, so a block holding it never counts as a hit.
  std::size_t lookup_limit() const;
  std::uint64_t bytes() const { return bytes_; }  // of text, tags left out

 private:
  void mix(unsigned char byte) { hash_ = (hash_ ^ byte) * 0x100000001b3ULL; }
  void close_block();

  std::vector<std::uint64_t> keys_;
  std::uint64_t hash_ =
      0xcbf29ce484222325ULL;  // FNV-1a of the block so far, seeded by the last key
  std::size_t filled_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace engine_sim

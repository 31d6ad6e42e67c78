#include "prompt_blocks.hpp"

#include <algorithm>

namespace engine_sim {

void PromptBlocks::append(std::string_view text) {
  bytes_ += text.size();
  while (!text.empty()) {
    const std::size_t n = std::min(text.size(), prefix_block_bytes - filled_);
    for (char c : text.substr(0, n)) mix(static_cast<unsigned char>(c));
    filled_ += n;
    text.remove_prefix(n);
    if (filled_ == prefix_block_bytes) close_block();
  }
}

void PromptBlocks::mark(std::string_view tag) {
  // A byte text seldom holds, the tag, then its length: "ab" + "c" and
  // "a" + "bc" differ.
  mix(0xff);
  for (char c : tag) mix(static_cast<unsigned char>(c));
  for (std::size_t n = tag.size(), i = 0; i < sizeof n; ++i)
    mix(static_cast<unsigned char>(n >> (8 * i)));
}

void PromptBlocks::close_block() {
  // A final mix so that neighbouring keys differ in every bit.
  std::uint64_t key = hash_;
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  keys_.push_back(key);
  hash_ = 0xcbf29ce484222325ULL ^ key;
  filled_ = 0;
}

std::size_t PromptBlocks::lookup_limit() const {
  return bytes_ == 0 ? 0 : static_cast<std::size_t>((bytes_ - 1) / prefix_block_bytes);
}

}  // namespace engine_sim

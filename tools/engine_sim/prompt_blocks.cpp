#include "prompt_blocks.hpp"

#include <algorithm>

namespace engine_sim {
namespace {

// FNV-1a over the block, seeded with the previous key, then a final mix so
// that neighbouring keys differ in every bit.
std::uint64_t chain(std::uint64_t previous, std::span<const char> block) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ previous;
  for (char c : block) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

void PromptBlocks::append(std::string_view bytes) {
  bytes_ += bytes.size();
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), prefix_block_bytes - pending_size_);
    std::copy_n(bytes.data(), n, pending_.data() + pending_size_);
    pending_size_ += n;
    bytes.remove_prefix(n);
    if (pending_size_ == prefix_block_bytes) close_block();
  }
}

void PromptBlocks::close_block() {
  keys_.push_back(chain(keys_.empty() ? 0 : keys_.back(), pending_));
  pending_size_ = 0;
}

std::size_t PromptBlocks::lookup_limit() const {
  return bytes_ == 0 ? 0 : static_cast<std::size_t>((bytes_ - 1) / prefix_block_bytes);
}

}  // namespace engine_sim

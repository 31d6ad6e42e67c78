/*
 * Charges a sequence's tokens to the shared pool count and, once the total passes the pool's size,
 * takes back all it held and counts a preemption.
 */
#include "kv_cache.hpp"

#include <charconv>
#include <string>

namespace engine_sim {

void KvCache::Hold::add(std::uint64_t tokens) {
  const std::uint64_t now = cache_.in_use_.fetch_add(tokens) + tokens;
  held_ += tokens;
  if (cache_.pool_ == 0 || now <= cache_.pool_) return;
  ++cache_.preemptions_;
  cache_.in_use_ -= held_;
  held_ = 0;
}

std::uint64_t kv_pool_tokens(const std::string& num_gpu_blocks, const std::string& block_size) {
  auto whole = [](const std::string& s) -> std::uint64_t {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Trailing characters or an overflow give 0, so a label of "12x" makes the whole product 0.
    return ec == std::errc{} && p == s.data() + s.size() ? v : 0;
  };
  return whole(num_gpu_blocks) * whole(block_size);
}

}  // namespace engine_sim

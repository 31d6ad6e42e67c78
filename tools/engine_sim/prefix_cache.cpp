/*
 * Keeps a reference count for each block key and a list of the keys nobody uses. A request's
 * blocks leave that list on acquire and return on release, and eviction takes keys from its back.
 */
#include "prefix_cache.hpp"

#include <algorithm>
#include <ranges>

#include "prompt_blocks.hpp"

namespace engine_sim {

std::size_t PrefixCache::acquire(std::span<const std::uint64_t> keys, std::size_t limit) {
  std::lock_guard lock(mu_);
  std::size_t hits = 0;
  bool leading = true;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto [it, added] = entries_.try_emplace(keys[i]);
    // Goes false for good at the first new block or at the limit: cached, cached, new, cached
    // counts 2 hits, yet all four are referenced.
    leading = leading && !added && i < limit;
    if (leading) ++hits;
    // A new entry also has 0 references but no place in the list, hence the check on `added`.
    if (!added && it->second.refs == 0) idle_.erase(it->second.idle);
    ++it->second.refs;
  }
  return hits;
}

void PrefixCache::release(std::span<const std::uint64_t> keys) {
  std::lock_guard lock(mu_);
  for (std::uint64_t key : keys | std::views::reverse) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.refs == 0) continue;
    if (--it->second.refs == 0) {
      idle_.push_front(key);
      it->second.idle = idle_.begin();
    }
  }
}

void PrefixCache::evict_to(std::uint64_t room) {
  std::lock_guard lock(mu_);
  while (idle_.size() > room) {
    entries_.erase(idle_.back());
    idle_.pop_back();
  }
}

std::size_t PrefixCache::blocks() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::size_t PrefixCache::idle_blocks() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

void PrefixCache::count(std::uint64_t queried_tokens, std::uint64_t hit_tokens) {
  queried_ += queried_tokens;
  hits_ += hit_tokens;
}

PrefixCounts PrefixCache::counts() const { return {queried_.load(), hits_.load()}; }

std::uint64_t idle_room_blocks(std::uint64_t pool_tokens, std::uint64_t running_tokens) {
  // The simulator's default num_gpu_blocks.
  constexpr std::uint64_t default_pool_blocks = 27910;
  const std::uint64_t pool =
      pool_tokens > 0 ? pool_tokens : default_pool_blocks * prefix_block_tokens;
  // With a pool of 1600 tokens and 1000 running, 600 / 16 leaves 37 blocks.
  return (pool - std::min(pool, running_tokens)) / prefix_block_tokens;
}

}  // namespace engine_sim

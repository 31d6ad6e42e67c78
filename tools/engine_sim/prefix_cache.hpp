#pragma once
// The engine's prefix cache: prompt blocks kept after their request ends so
// that a later prompt with the same leading blocks skips their prefill.
// Blocks a running request uses are referenced and never evicted; the others
// stay as long as the KV pool has room beside the running sequences, and go
// least recently used first. Safe to use from several threads.
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <span>
#include <unordered_map>

namespace engine_sim {

struct PrefixCounts {
  std::uint64_t queried_tokens = 0;  // prompt tokens looked up
  std::uint64_t hit_tokens = 0;      // of those, found in the cache
};

class PrefixCache {
 public:
  // References every block of a prompt, the cached ones and those added now,
  // and returns how many leading blocks were cached already, at most `limit`.
  std::size_t acquire(std::span<const std::uint64_t> keys, std::size_t limit);
  // Gives the references back. Of a prompt's blocks left unreferenced, the
  // first are kept longest: a later block is worthless without them.
  void release(std::span<const std::uint64_t> keys);
  // Evicts unreferenced blocks, least recently used first, down to `room`.
  void evict_to(std::uint64_t room);

  std::size_t blocks() const;
  std::size_t idle_blocks() const;

  void count(std::uint64_t queried_tokens, std::uint64_t hit_tokens);
  PrefixCounts counts() const;

 private:
  struct Entry {
    std::uint32_t refs = 0;
    std::list<std::uint64_t>::iterator idle;  // valid while refs == 0
  };

  mutable std::mutex mu_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::list<std::uint64_t> idle_;  // most recently used first
  std::atomic<std::uint64_t> queried_{0};
  std::atomic<std::uint64_t> hits_{0};
};

// Blocks the pool has room for beside the tokens of the running sequences.
// An engine that reported no block figures (a pool of 0) is given the
// default pool's worth.
std::uint64_t idle_room_blocks(std::uint64_t pool_tokens, std::uint64_t running_tokens);

}  // namespace engine_sim

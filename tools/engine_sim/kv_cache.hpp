#pragma once
// The simulated KV cache: the tokens held by the running sequences (prompt
// and output so far) against a pool of blocks × block size. A sequence
// whose next token does not fit is preempted: it gives its tokens back and
// builds them up again, as an engine recomputes an evicted sequence.
#include <atomic>
#include <cstdint>
#include <string>

namespace engine_sim {

class KvCache {
 public:
  // A pool of 0 tokens means the engine reported no usable block figures;
  // usage is then the share of seats taken.
  explicit KvCache(std::uint64_t pool_tokens) : pool_(pool_tokens) {}

  std::uint64_t pool() const { return pool_; }
  std::uint64_t in_use() const { return in_use_.load(); }
  std::uint64_t preemptions() const { return preemptions_.load(); }

  // One running sequence's tokens; gives them back when it ends.
  class Hold {
   public:
    explicit Hold(KvCache& cache) : cache_(cache) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { cache_.in_use_ -= held_; }
    void add(std::uint64_t tokens);

   private:
    KvCache& cache_;
    std::uint64_t held_ = 0;
  };

 private:
  const std::uint64_t pool_;
  std::atomic<std::uint64_t> in_use_{0};
  std::atomic<std::uint64_t> preemptions_{0};
};

// blocks × block size when both labels are positive whole numbers, else 0.
std::uint64_t kv_pool_tokens(const std::string& num_gpu_blocks, const std::string& block_size);

}  // namespace engine_sim

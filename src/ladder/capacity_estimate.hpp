#pragma once
// KV-cache capacity: how many tokens, full-context sequences and profile-sized
// requests the engine's cache holds, from the figures the engine publishes.
#include <optional>
#include <string_view>

#include "records/kv_capacity.hpp"

namespace ladder {

// The two figures of the cache-config metric line.
struct CacheConfigInfo {
  std::optional<double> num_gpu_blocks{};
  std::optional<double> block_size{};
  friend bool operator==(const CacheConfigInfo&, const CacheConfigInfo&) = default;
};

// Reads num_gpu_blocks and block_size from the first non-comment
// "vllm:cache_config_info" line of a Prometheus text body. A value counts only
// when positive and finite.
CacheConfigInfo parse_cache_config_info(std::string_view text);

records::KvCapacity compute_kv_capacity(const records::CapacityInputs& inputs,
                                        std::optional<double> per_request);

}  // namespace ladder

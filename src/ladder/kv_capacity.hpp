#pragma once
// KV-cache capacity: how many tokens, full-context sequences and profile-sized
// requests the engine's cache holds, from the figures the engine publishes.
#include <optional>
#include <string_view>

namespace ladder {

// Raw engine figures, as read; any may be missing.
struct CapacityInputs {
  std::optional<double> num_gpu_blocks{};
  std::optional<double> block_size{};
  std::optional<double> max_model_len{};
  friend bool operator==(const CapacityInputs&, const CapacityInputs&) = default;
};

struct KvCapacity {
  std::optional<double> kv_capacity{};       // whole sequences of max_model_len tokens
  std::optional<double> kv_tokens{};         // num_gpu_blocks x block_size
  std::optional<double> seats_at_profile{};  // whole requests of the profile's nominal size
  CapacityInputs inputs{};
  std::optional<std::string_view> basis{};  // "kv_blocks" when kv_tokens is known
  friend bool operator==(const KvCapacity&, const KvCapacity&) = default;
};

// The two figures of the cache-config metric line.
struct CacheConfigInfo {
  std::optional<double> num_gpu_blocks{};
  std::optional<double> block_size{};
  friend bool operator==(const CacheConfigInfo&, const CacheConfigInfo&) = default;
};

inline constexpr std::string_view kv_basis_blocks = "kv_blocks";

// Reads num_gpu_blocks and block_size from the first non-comment
// "vllm:cache_config_info" line of a Prometheus text body. A value counts only
// when positive and finite.
CacheConfigInfo parse_cache_config_info(std::string_view text);

KvCapacity compute_kv_capacity(const CapacityInputs& inputs, std::optional<double> per_request);

}  // namespace ladder

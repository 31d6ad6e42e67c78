#pragma once
// KV-cache capacity as the run records it: the engine's raw figures and what
// they allow.
#include <optional>
#include <string_view>

namespace records {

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

inline constexpr std::string_view kv_basis_blocks = "kv_blocks";

}  // namespace records

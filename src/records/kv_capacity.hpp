#pragma once
// KV-cache capacity as the run records it: the engine's raw figures and what
// they allow.
#include <optional>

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
  // The estimate rests on the engine's KV-cache blocks (kv_tokens is known);
  // written as the basis "kv_blocks", else null.
  bool from_kv_blocks = false;
  friend bool operator==(const KvCapacity&, const KvCapacity&) = default;
};

}  // namespace records

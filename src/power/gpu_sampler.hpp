#pragma once
// The window on the GPUs under test. Every answer may be empty: a missing
// reading is reported as absent, never as zero.
#include <optional>
#include <vector>

#include "records/throttle_reading.hpp"

namespace power {

// Shared between the run driver and the sampling task and called from any
// worker thread, so implementations must be thread-safe and immutable.
class GpuSampler {
 public:
  virtual ~GpuSampler() = default;
  // Combined board power of all listed GPUs, watts.
  virtual std::optional<double> total_watts() const = 0;
  // One reading per GPU that could be reached, in list order.
  virtual std::optional<std::vector<records::ThrottleReading>> throttle() const = 0;
  // Combined used device memory, GB of 2^30 bytes.
  virtual std::optional<double> vram_used_gb() const = 0;
};

// Used when NVML cannot be opened: the run goes on with null telemetry.
class NullSampler final : public GpuSampler {
 public:
  std::optional<double> total_watts() const override { return std::nullopt; }
  std::optional<std::vector<records::ThrottleReading>> throttle() const override {
    return std::nullopt;
  }
  std::optional<double> vram_used_gb() const override { return std::nullopt; }
};

}  // namespace power

#pragma once
// The window on the GPUs under test. Every figure may be absent: a missing
// reading is reported as absent, never as zero.
#include <optional>
#include <vector>

#include "records/throttle_reading.hpp"

namespace power {

// What one sampling pass reads; a new figure is a new member here and in
// the samplers that can read it.
struct GpuReading {
  std::optional<double> watts;                     // combined board power of all listed GPUs
  std::optional<double> vram_gb;                   // combined used device memory, GB of 2^30 bytes
  std::vector<records::ThrottleReading> throttle;  // one per GPU reached, in list order
};

// Shared between the run driver and the sampling task and called from any
// worker thread, so implementations must be thread-safe and immutable.
class GpuSampler {
 public:
  virtual ~GpuSampler() = default;
  virtual GpuReading read() const = 0;
};

// Used when NVML cannot be opened: the run goes on with null telemetry.
class NullSampler final : public GpuSampler {
 public:
  GpuReading read() const override { return {}; }
};

}  // namespace power

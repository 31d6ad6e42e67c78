#pragma once
// One sampling pass of the run monitor.
#include <chrono>
#include <optional>
#include <vector>

#include "records/throttle_reading.hpp"

namespace power {

using Clock = std::chrono::steady_clock;

struct Sample {
  Clock::time_point at;  // when the pass began, before any sampler call
  std::optional<double> watts;
  std::optional<double> vram_gb;
  std::vector<records::ThrottleReading> throttle;  // an empty answer is an empty list
  friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace power

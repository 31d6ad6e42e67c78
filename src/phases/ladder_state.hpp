#pragma once
// What the ladder phases accumulate and share while a run climbs.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "records/ladder_records.hpp"

namespace phases {

struct LadderState {
  std::vector<records::LadderPoint> points;  // successful ladder and bisection points
  records::RunMeasures measures;
  double request_seconds = 0.0;
  std::optional<std::uint32_t> prompt_cap;
  std::optional<std::string_view> truncated;  // "plateau" or "engine_failed"
};

// Prompts for a point at `concurrency`, sized to the suite's target duration.
std::uint32_t point_prompts(const LadderState& state, std::uint32_t concurrency);

}  // namespace phases

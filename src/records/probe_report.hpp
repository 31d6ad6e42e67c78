#pragma once
// The probe's measurable outcome; judged by the fitness check and reported by
// the vision-compatibility mode.
#include <cstdint>
#include <optional>

namespace records {

struct ProbeReport {
  std::optional<double> ttft_ms;
  std::optional<double> mean_itl_ms;
  std::uint32_t output_tokens = 0;
  bool timed_out = false;
  bool vision_unavailable = false;
};

}  // namespace records

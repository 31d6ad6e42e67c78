#pragma once
// Why a run was stopped as dominated: the bar it misses by the widest margin.
#include <cstdint>
#include <optional>
#include <string>

namespace records {

struct PruneVerdict {
  std::optional<std::int64_t> incumbent_benchmark_id;
  std::string bar_metric;
  double bar_value = 0.0;
  double bound = 0.0;
  std::uint32_t last_concurrency = 0;  // of the point just measured (recorded as "rung")
};

}  // namespace records

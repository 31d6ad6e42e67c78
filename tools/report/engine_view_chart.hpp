#pragma once
// The engine's own view of each point, from the run's figures, as a chart of
// its running batch, its queue and its KV cache against concurrency.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/figures.hpp"

namespace report {

struct EnginePoint {
  std::uint32_t concurrency = 0;
  std::optional<double> running_max;
  std::optional<double> waiting_max;
  std::optional<double> kv_peak_percent;
};

// The first measurement of each concurrency, in measurement order.
std::vector<EnginePoint> engine_points(const RunFigures& f);

// An HTML section with the chart; "" when the run has no engine figures.
std::string engine_view_html(const RunFigures& run);

}  // namespace report

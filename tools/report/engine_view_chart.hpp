#pragma once
// The engine's own view of each point, read back from the run's standard
// error ("[bench] point c=… engine: …" lines), as a chart of its running
// batch, its queue and its KV cache against concurrency.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/diagnostics.hpp"

namespace report {

struct EnginePoint {
  std::uint32_t concurrency = 0;
  std::optional<double> running_max;
  std::optional<double> waiting_max;
  std::optional<double> kv_peak_percent;
};

// The first engine line of each concurrency, in the order of the lines.
std::vector<EnginePoint> engine_points(const Diagnostics& d);

// An HTML section with the chart; "" when the run has no engine lines.
std::string engine_view_html(const Diagnostics& d);

}  // namespace report

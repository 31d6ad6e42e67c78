#pragma once
// One row per measured point, in measurement order. A point's full metrics
// come from the result's ladder entries once the result is in; until then (and
// for repeats, which the ladder does not hold) the point record's short
// summary is all there is. Points that completed nothing appear only in the
// result and are placed where the run measured them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/prefix_cells.hpp"
#include "report/run_model.hpp"

namespace report {

struct PointRow {
  std::string phase;  // "ladder", "bisection" or "repeat"
  std::uint32_t concurrency = 0;
  std::uint32_t num_prompts = 0;
  bool failed = false;        // completed no request
  bool full_metrics = false;  // read from the result's ladder entry
  std::optional<double> completed;
  std::optional<double> output_throughput;  // tokens/s
  std::optional<double> ttft_p50_ms;
  std::optional<double> ttft_p99_ms;
  std::optional<double> tpot_p50_ms;
  std::optional<double> tpot_p99_ms;
  // As the run's goodput_rps counts it: absent where goodput is not judged
  // (concurrency 1, too few prompts), 0 where too few prompts were good.
  std::optional<double> goodput_rps;
  bool goodput_short = false;         // judged, and too few prompts were good
  std::optional<std::uint64_t> good;  // requests within both objectives, from full metrics
  std::optional<double> avg_power_w;
  std::optional<bool> slo_holds;  // needs both p99 figures
  // Only in the point record: the result's ladder entries do not repeat it.
  std::optional<PrefixCells> prefix;
};

std::vector<PointRow> point_rows(const RunModel& run);

}  // namespace report

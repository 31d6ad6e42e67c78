#pragma once
// One row per measured rate point, in measurement order. Once the result is
// in, a point's figures come from the blob's "rate_points" entry, which has
// the full latency statistics and the latency verdict; until then the point
// record's summary is all there is. Entries whose point record was lost from
// the stream are placed where the run measured them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/prefix_cells.hpp"
#include "report/run_model.hpp"

namespace report {

struct RateRow {
  // "rate", "bisection" (a step of the automatic search), "repeat", or
  // "trace" for a replayed trace's one point
  std::string phase;
  std::optional<double> offered_rps;
  std::optional<double> achieved_rps;
  std::uint32_t peak_in_flight = 0;
  std::uint32_t num_prompts = 0;
  bool full_metrics = false;  // read from the result's rate_points entry
  std::optional<double> completed;
  std::optional<double> output_throughput;  // tokens/s
  std::optional<double> ttft_p50_ms;
  std::optional<double> ttft_p99_ms;
  std::optional<double> tpot_p99_ms;
  std::optional<double> send_lag_p50_ms;
  std::optional<double> send_lag_p99_ms;
  std::optional<double> send_lag_max_ms;
  std::optional<double> waited;  // requests that waited for the in-flight cap
  std::optional<bool> client_bound;
  std::optional<bool> slo_holds;  // the latency objective on the p99s
  std::optional<double> avg_power_w;
  // Only in the point record: the result's rate_points do not repeat it.
  std::optional<PrefixCells> prefix;
};

std::vector<RateRow> rate_rows(const RunModel& run);

// The rows marked client-bound, numbered from 1 in measurement order.
std::vector<std::size_t> client_bound_points(const std::vector<RateRow>& rows);

}  // namespace report

#pragma once
// Condensing the points of an open-loop run into the result's figures. Pure.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "job/load_block.hpp"
#include "records/ladder_records.hpp"
#include "records/rate_point.hpp"
#include "suite/v2/suite.hpp"

namespace rate {

// The two columns an open-loop run adds to the result.
struct RateColumns {
  std::optional<double> max_rate_slo_rps;
  std::optional<double> saturation_rps;
};

// The rate point the objective is decided at, whose latencies the result
// shows and whose rate is repeated: for serving the highest rate meeting the
// objective, else the highest output throughput (per watt for efficiency).
// Absent when no point qualifies.
std::optional<std::size_t> decisive_point(std::span<const records::RatePoint> points,
                                          std::optional<suite::v2::Objective> objective);

// The ladder points inside the rate points, in order.
std::vector<records::LadderPoint> ladder_points(std::span<const records::RatePoint> points);

// The result's usual columns for an open-loop run: latencies and goodput
// from the decisive point (goodput_concurrency is its peak in flight), the
// best output throughput, the power of the points and the run's measures.
// There is no concurrency ladder, so c_slo_max is absent.
records::LadderSummary summarize_rates(std::span<const records::RatePoint> points,
                                       const records::RunMeasures& measures,
                                       std::optional<double> vram_peak_gb);
RateColumns rate_columns(std::span<const records::RatePoint> points);

// The corpus's version with the load named before its hash:
// "bench-v2:balanced+sampled-s20260711+rate-poisson-b1@…". Rate runs and
// closed-loop runs, or runs of different arrivals, never share a ranking.
std::string bench_version(std::string_view corpus_version, const job::Load& load);

}  // namespace rate

#pragma once
// What a run carries between its phases: the measured points, the points that
// completed nothing, latency verdicts, the run's other measures, and the
// condensed ladder whose fields become the result columns.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "records/kv_capacity.hpp"
#include "records/point_metrics.hpp"
#include "records/power_stats.hpp"
#include "records/prefix_figures.hpp"
#include "suite/v2/suite.hpp"

namespace records {

struct LadderPoint {
  PowerStats power{};  // the point's window, from the run monitor
  PointMetrics metrics{};
  std::uint32_t concurrency = 0;
  std::uint32_t num_prompts = 0;
  bool bisection = false;
  // Only under a workload block (sessions, traces).
  std::optional<PrefixFigures> prefix{};
};

// A point that completed no request; it has no metrics.
struct FailedPoint {
  std::uint32_t concurrency = 0;
  std::uint32_t num_prompts = 0;
  bool bisection = false;
  friend bool operator==(const FailedPoint&, const FailedPoint&) = default;
};

struct SloPoint {
  std::uint32_t concurrency = 0;
  std::optional<bool> slo_holds{};  // absent when the metrics allow no verdict
  friend bool operator==(const SloPoint&, const SloPoint&) = default;
};

// What the run measured besides its points.
struct RunMeasures {
  std::optional<KvCapacity> capacity{};
  std::vector<FailedPoint> failed_points{};
  std::optional<std::vector<double>> repeats{};  // only with at least two values
  std::optional<suite::v2::Objective> objective{};
};

// How many of the requests sent completed (recorded as "solidity").
struct CompletionRates {
  std::optional<double> error_rate_max{};
  std::optional<double> completion_integrity{};
  // Ladder points first in their order, then failed points.
  std::vector<std::pair<std::uint32_t, double>> error_rate_by_concurrency{};
};

struct LadderSummary {
  std::optional<double> ttft_ms{};
  std::optional<double> tokens_per_sec_single{};
  std::optional<double> tokens_per_sec_multi{};
  std::optional<double> ttft_p50_ms{};
  std::optional<double> ttft_p99_ms{};
  std::optional<double> itl_p50_ms{};
  std::optional<double> itl_p99_ms{};
  std::optional<double> e2e_p50_ms{};
  std::optional<double> e2e_p99_ms{};
  std::optional<double> goodput_rps{};
  std::optional<double> avg_power_w{};
  std::optional<double> max_power_w{};
  std::optional<double> kv_capacity{};
  std::optional<double> cv_primary{};
  std::optional<double> error_rate_max{};
  std::optional<double> completion_integrity{};
  std::optional<double> vram_peak_gb{};
  std::optional<std::uint32_t> goodput_concurrency{};
  std::optional<std::uint32_t> c_slo_max{};
  std::string_view slo_version = suite::v2::slo_version;
};

}  // namespace records

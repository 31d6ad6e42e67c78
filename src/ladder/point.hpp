#pragma once
// Judgements on one measured point, read from its metrics.
#include <optional>

#include "records/ladder_records.hpp"
#include "records/point_metrics.hpp"
#include "suite/v2/suite.hpp"

namespace ladder {

// Whether tail latencies meet the suite's objective; absent without both
// p99 figures.
std::optional<bool> slo_holds(std::optional<double> p99_ttft_ms, std::optional<double> p99_tpot_ms);
std::optional<bool> slo_holds_at(const records::PointMetrics& metrics);

// Measured enough for goodput to mean something: concurrency >= 2, enough
// prompts and a finite goodput.
bool goodput_measured(const records::LadderPoint& point);

// goodput_measured, and the good requests are at least the suite's share of
// the prompts.
bool goodput_eligible(const records::LadderPoint& point);

// Output tokens per second; absent when not finite.
std::optional<double> point_throughput(const records::PointMetrics& metrics);

// One of the metrics objectives rank by; absent when not finite.
std::optional<double> point_metric(suite::v2::PointMetric metric,
                                   const records::PointMetrics& metrics);

// The value the objective ranks by; efficiency divides by the point's mean
// power and is absent without positive power.
std::optional<double> primary_metric_value(suite::v2::Objective objective,
                                           const records::PointMetrics& metrics,
                                           std::optional<double> avg_w);

}  // namespace ladder

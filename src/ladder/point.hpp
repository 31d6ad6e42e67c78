#pragma once
// Judgements on one measured point, read from its metrics.
#include <cstdint>
#include <optional>

#include "records/ladder_records.hpp"
#include "records/point_metrics.hpp"
#include "suite/v2/suite.hpp"

namespace ladder {

// Whether tail latencies meet the suite's objective; absent without both
// p99 figures.
std::optional<bool> slo_holds(std::optional<double> p99_ttft_ms, std::optional<double> p99_tpot_ms);
std::optional<bool> slo_holds_at(const records::PointMetrics& metrics);

// What the goodput rules read of a point. Kept apart from LadderPoint so that
// readers of recorded runs judge a point exactly as the run did.
struct GoodputFacts {
  std::uint32_t concurrency = 0;
  std::uint32_t num_prompts = 0;
  std::optional<std::uint64_t> good{};  // absent when the record holds no count
  double request_goodput = 0.0;         // not finite when unknown
};

GoodputFacts goodput_facts(const records::LadderPoint& point);

// Measured enough for goodput to mean something: concurrency >= 2, enough
// prompts, a good count and a finite goodput.
bool goodput_measured(const GoodputFacts& facts);
bool goodput_measured(const records::LadderPoint& point);

// goodput_measured, and the good requests are at least the suite's share of
// the prompts.
bool goodput_eligible(const GoodputFacts& facts);
bool goodput_eligible(const records::LadderPoint& point);

// The goodput a point is worth when the run picks its best: absent when not
// measured enough, 0 when too few of its prompts were good requests (failed
// requests count against it, however fast the others were), else its goodput.
std::optional<double> counted_goodput(const GoodputFacts& facts);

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

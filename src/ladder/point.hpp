#pragma once
// Judgements on one measured point, read from its metrics object. A missing
// key, a non-number and a non-finite number all count as absent.
#include <boost/json/object.hpp>
#include <optional>

#include "records/ladder_records.hpp"
#include "suite/v2/suite.hpp"

namespace ladder {

// Whether the point's tail latencies meet the suite's objective; absent
// without metrics or without both p99 figures.
std::optional<bool> slo_holds_at(const boost::json::object* metrics);

// Measured enough for goodput to mean something: concurrency >= 2, enough
// prompts, "good" a non-negative integer and "request_goodput" present.
bool goodput_measured(const records::LadderPoint& point);

// goodput_measured, and the good requests are at least the suite's share of
// the prompts.
bool goodput_eligible(const records::LadderPoint& point);

// "output_throughput", falling back to "total_token_throughput".
std::optional<double> point_throughput(const boost::json::object* metrics);

// The value the objective ranks by; efficiency divides by the point's mean
// power and is absent without positive power.
std::optional<double> primary_metric_value(suite::v2::Objective objective,
                                           const boost::json::object* metrics,
                                           std::optional<double> avg_w);

}  // namespace ladder

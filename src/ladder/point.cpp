/*
 * Turns a point's raw metrics into verdicts and rankable values, with an empty optional meaning
 * unknown. The goodput rules build on each other: counted_goodput consults goodput_eligible, which
 * first requires goodput_measured. The LadderPoint overloads reduce the point to GoodputFacts, so
 * both routes share one rule. No state is kept between calls.
 */
#include "ladder/point.hpp"

#include <cmath>
#include <cstdint>

namespace ladder {

namespace {

namespace v2 = suite::v2;

std::optional<double> finite(double x) {
  if (std::isfinite(x)) return x;
  return std::nullopt;
}

}  // namespace

std::optional<bool> slo_holds(std::optional<double> p99_ttft_ms,
                              std::optional<double> p99_tpot_ms) {
  if (!p99_ttft_ms || !p99_tpot_ms) return std::nullopt;
  // Both limits are inclusive, and a NaN latency fails its comparison, giving false rather than
  // absent.
  return *p99_ttft_ms <= v2::slo.ttft_ms && *p99_tpot_ms <= v2::slo.tpot_ms;
}

std::optional<bool> slo_holds_at(const records::PointMetrics& metrics) {
  return slo_holds(metrics.p99_ttft_ms, metrics.p99_tpot_ms);
}

GoodputFacts goodput_facts(const records::LadderPoint& point) {
  return {.concurrency = point.concurrency,
          .num_prompts = point.num_prompts,
          .good = point.metrics.good,
          .request_goodput = point.metrics.request_goodput};
}

bool goodput_measured(const GoodputFacts& facts) {
  return facts.concurrency >= 2 && facts.num_prompts >= v2::min_prompts_goodput_point &&
         facts.good.has_value() && std::isfinite(facts.request_goodput);
}

bool goodput_measured(const records::LadderPoint& point) {
  return goodput_measured(goodput_facts(point));
}

bool goodput_eligible(const GoodputFacts& facts) {
  if (!goodput_measured(facts)) return false;
  const std::uint64_t good = *facts.good;
  // More good requests than prompts is an impossible count, refused here instead of passing as a
  // share above one.
  if (good > facts.num_prompts) return false;
  return static_cast<double>(good) / static_cast<double>(facts.num_prompts) >=
         v2::slo.good_fraction;
}

bool goodput_eligible(const records::LadderPoint& point) {
  return goodput_eligible(goodput_facts(point));
}

std::optional<double> counted_goodput(const GoodputFacts& facts) {
  if (!goodput_measured(facts)) return std::nullopt;
  // An impossible good count is also ineligible, so such a point is worth 0 here, not absent.
  if (!goodput_eligible(facts)) return 0.0;
  return facts.request_goodput;
}

std::optional<double> point_throughput(const records::PointMetrics& metrics) {
  return finite(metrics.output_throughput);
}

std::optional<double> point_metric(v2::PointMetric metric, const records::PointMetrics& metrics) {
  switch (metric) {
    case v2::PointMetric::MedianItl:
      return metrics.median_itl_ms;
    case v2::PointMetric::MedianE2el:
      return metrics.median_e2el_ms;
    case v2::PointMetric::RequestGoodput:
      return finite(metrics.request_goodput);
    case v2::PointMetric::OutputThroughput:
      return point_throughput(metrics);
  }
  return std::nullopt;
}

std::optional<double> primary_metric_value(v2::Objective objective,
                                           const records::PointMetrics& metrics,
                                           std::optional<double> avg_w) {
  const auto& policy = v2::policy(objective);
  auto value = point_metric(policy.metric, metrics);
  if (!policy.per_watt) return value;
  // The negated comparison also turns away NaN power, which a plain test for zero or less would
  // let through. With 500 tokens per second at 250 W the result is 2.0.
  if (!value || !avg_w || !(*avg_w > 0.0)) return std::nullopt;
  return *value / *avg_w;
}

}  // namespace ladder

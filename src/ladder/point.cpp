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
  return *p99_ttft_ms <= v2::slo.ttft_ms && *p99_tpot_ms <= v2::slo.itl_ms;
}

std::optional<bool> slo_holds_at(const records::PointMetrics& metrics) {
  return slo_holds(metrics.p99_ttft_ms, metrics.p99_tpot_ms);
}

bool goodput_measured(const records::LadderPoint& point) {
  return point.concurrency >= 2 && point.num_prompts >= v2::min_prompts_goodput_point &&
         std::isfinite(point.metrics.request_goodput);
}

bool goodput_eligible(const records::LadderPoint& point) {
  if (!goodput_measured(point)) return false;
  std::uint64_t good = point.metrics.good;
  if (good > point.num_prompts) return false;
  return static_cast<double>(good) / static_cast<double>(point.num_prompts) >=
         v2::slo.good_fraction;
}

std::optional<double> point_throughput(const records::PointMetrics& metrics) {
  return finite(metrics.output_throughput);
}

std::optional<double> primary_metric_value(v2::Objective objective,
                                           const records::PointMetrics& metrics,
                                           std::optional<double> avg_w) {
  switch (objective) {
    case v2::Objective::Interactive:
      return metrics.median_itl_ms;
    case v2::Objective::SingleShot:
      return metrics.median_e2el_ms;
    case v2::Objective::Serving:
      return finite(metrics.request_goodput);
    case v2::Objective::Throughput:
      return point_throughput(metrics);
    case v2::Objective::Efficiency: {
      auto tps = point_throughput(metrics);
      if (!tps || !avg_w || !(*avg_w > 0.0)) return std::nullopt;
      return *tps / *avg_w;
    }
  }
  return std::nullopt;
}

}  // namespace ladder

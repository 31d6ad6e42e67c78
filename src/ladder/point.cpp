#include "ladder/point.hpp"

#include <boost/json/value.hpp>
#include <cstdint>

#include "jsonval/numeric.hpp"

namespace ladder {

namespace {

namespace v2 = suite::v2;

// "good" only counts as a JSON integer that is not negative; a float such as
// 99.0 says the metrics were not made by the point reduction.
std::optional<std::uint64_t> good_count(const boost::json::object& metrics) {
  const auto* good = metrics.if_contains("good");
  if (good == nullptr) return std::nullopt;
  if (good->is_uint64()) return good->get_uint64();
  if (good->is_int64() && good->get_int64() >= 0)
    return static_cast<std::uint64_t>(good->get_int64());
  return std::nullopt;
}

}  // namespace

std::optional<bool> slo_holds_at(const boost::json::object* metrics) {
  if (metrics == nullptr) return std::nullopt;
  auto ttft = jsonval::num(*metrics, "p99_ttft_ms");
  auto tpot = jsonval::num(*metrics, "p99_tpot_ms");
  if (!ttft || !tpot) return std::nullopt;
  return *ttft <= v2::slo.ttft_ms && *tpot <= v2::slo.itl_ms;
}

bool goodput_measured(const records::LadderPoint& point) {
  return point.concurrency >= 2 && point.num_prompts >= v2::min_prompts_goodput_point &&
         good_count(point.result).has_value() &&
         jsonval::num(point.result, "request_goodput").has_value();
}

bool goodput_eligible(const records::LadderPoint& point) {
  if (!goodput_measured(point)) return false;
  std::uint64_t good = *good_count(point.result);
  if (good > point.num_prompts) return false;
  return static_cast<double>(good) / static_cast<double>(point.num_prompts) >=
         v2::slo.good_fraction;
}

std::optional<double> point_throughput(const boost::json::object* metrics) {
  if (metrics == nullptr) return std::nullopt;
  if (auto v = jsonval::num(*metrics, "output_throughput")) return v;
  return jsonval::num(*metrics, "total_token_throughput");
}

std::optional<double> primary_metric_value(v2::Objective objective,
                                           const boost::json::object* metrics,
                                           std::optional<double> avg_w) {
  if (metrics == nullptr) return std::nullopt;
  switch (objective) {
    case v2::Objective::Interactive:
      return jsonval::num(*metrics, "median_itl_ms");
    case v2::Objective::SingleShot:
      return jsonval::num(*metrics, "median_e2el_ms");
    case v2::Objective::Serving:
      return jsonval::num(*metrics, "request_goodput");
    case v2::Objective::Throughput:
      return jsonval::num(*metrics, "output_throughput");
    case v2::Objective::Efficiency: {
      auto tps = jsonval::num(*metrics, "output_throughput");
      if (!tps || !avg_w || !(*avg_w > 0.0)) return std::nullopt;
      return *tps / *avg_w;
    }
  }
  return std::nullopt;
}

}  // namespace ladder

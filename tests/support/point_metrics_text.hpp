#pragma once
// Point metrics written as the JSON the run records, for tables of cases.
// A missing or null statistic is absent; a missing or null rate is NaN, the
// value that records as null; a missing count is 0.
#include <boost/json.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "records/point_metrics.hpp"

namespace test_support {

inline records::PointMetrics point_metrics(std::string_view text) {
  const auto object = boost::json::parse(text).as_object();
  auto number = [&](std::string_view key) -> std::optional<double> {
    const auto* v = object.if_contains(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return v->to_number<double>();
  };
  auto count = [&](std::string_view key) -> std::uint64_t {
    const auto* v = object.if_contains(key);
    return v == nullptr ? 0 : v->to_number<std::uint64_t>();
  };
  auto rate = [&](std::string_view key) {
    return number(key).value_or(std::numeric_limits<double>::quiet_NaN());
  };
  records::PointMetrics m;
  m.completed = count("completed");
  m.duration_s = number("duration_s").value_or(0.0);
  m.good = count("good");
  m.num_prompts = static_cast<std::uint32_t>(count("num_prompts"));
  m.short_stops = count("short_stops");
  m.total_output_tokens = count("total_output_tokens");
  m.mean_ttft_ms = number("mean_ttft_ms");
  m.median_ttft_ms = number("median_ttft_ms");
  m.p99_ttft_ms = number("p99_ttft_ms");
  m.mean_tpot_ms = number("mean_tpot_ms");
  m.median_tpot_ms = number("median_tpot_ms");
  m.p99_tpot_ms = number("p99_tpot_ms");
  m.mean_itl_ms = number("mean_itl_ms");
  m.median_itl_ms = number("median_itl_ms");
  m.p99_itl_ms = number("p99_itl_ms");
  m.mean_e2el_ms = number("mean_e2el_ms");
  m.median_e2el_ms = number("median_e2el_ms");
  m.p99_e2el_ms = number("p99_e2el_ms");
  m.output_throughput = rate("output_throughput");
  m.total_token_throughput = rate("total_token_throughput");
  m.request_throughput = rate("request_throughput");
  m.request_goodput = rate("request_goodput");
  return m;
}

}  // namespace test_support

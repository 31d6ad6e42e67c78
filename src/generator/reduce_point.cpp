/*
 * Reduces the samples of one load point to a flat JSON object. One pass over the samples counts
 * the completed requests and gathers their latencies into four lists. Each list then becomes three
 * statistics through put_stats, and the counts become rates over the point's duration. Samples
 * that did not complete add nothing to any figure.
 */
#include "generator/reduce_point.hpp"

#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "jsonval/numeric.hpp"
#include "suite/v2/suite.hpp"

namespace generator {
namespace {

namespace json = boost::json;

// JSON has no NaN or infinity, so such a value is written as null, like a missing one.
json::value finite_or_null(std::optional<double> x) {
  if (x && std::isfinite(*x)) return *x;
  return nullptr;
}

// mean, median and p99 of `values` under "<stat>_<name>_ms".
void put_stats(json::object& out, std::string_view name, const std::vector<double>& values) {
  std::string key;
  auto put = [&](std::string_view stat, std::optional<double> x) {
    key.assign(stat).append("_").append(name).append("_ms");
    out[key] = finite_or_null(x);
  };
  put("mean", jsonval::mean(values));
  put("median", jsonval::percentile(values, 50.0));
  put("p99", jsonval::percentile(values, 99.0));
}

}  // namespace

json::object reduce_point(std::span<const RequestSample> samples, std::uint32_t prompt_count,
                          double duration_s) {
  std::vector<double> ttft, tpot, e2el, itl;
  std::uint64_t completed = 0, total_tokens = 0, shorts = 0, good = 0;
  for (const auto& s : samples) {
    if (!s.completed) continue;
    ++completed;
    total_tokens += s.output_tokens;
    if (s.short_stop) ++shorts;
    if (s.ttft_ms) ttft.push_back(*s.ttft_ms);
    if (s.tpot_ms) tpot.push_back(*s.tpot_ms);
    if (s.e2el_ms) e2el.push_back(*s.e2el_ms);
    // Gaps are pooled over the requests, so a long answer weighs more in the itl statistics than a
    // short one.
    itl.insert(itl.end(), s.itl_ms.begin(), s.itl_ms.end());
    // Both limits are inclusive, and a request that lacks either latency is not good.
    if (s.ttft_ms && *s.ttft_ms <= suite::v2::slo.ttft_ms && s.tpot_ms &&
        *s.tpot_ms <= suite::v2::slo.itl_ms)
      ++good;
  }

  json::object out;
  out["completed"] = completed;
  out["duration_s"] = jsonval::round_to(duration_s, 2);
  out["good"] = good;
  put_stats(out, "e2el", e2el);
  put_stats(out, "itl", itl);
  put_stats(out, "tpot", tpot);
  put_stats(out, "ttft", ttft);
  out["num_prompts"] = prompt_count;
  // For 501 tokens in 2.004 s this gives 250, where the rounded duration would give 250.5.
  double throughput = static_cast<double>(total_tokens) / duration_s;
  out["output_throughput"] = throughput;
  out["request_goodput"] = static_cast<double>(good) / duration_s;
  out["request_throughput"] = static_cast<double>(completed) / duration_s;
  out["short_stops"] = shorts;
  out["total_output_tokens"] = total_tokens;
  out["total_token_throughput"] = throughput;
  return out;
}

}  // namespace generator

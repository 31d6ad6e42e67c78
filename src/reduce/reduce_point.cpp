/*
 * Folds one point's samples into a metrics record in a single pass. Counters are bumped in place
 * while latencies gather in four vectors, which are then summarised and joined by rates. A sample
 * that did not complete is skipped whole, so even its tokens are not counted.
 */
#include "reduce/reduce_point.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "jsonval/numeric.hpp"
#include "suite/v2/suite.hpp"

namespace reduce {
namespace {

std::optional<double> finite(std::optional<double> x) {
  if (x && std::isfinite(*x)) return x;
  return std::nullopt;
}

struct Stats {
  std::optional<double> mean, median, p99;
};

Stats stats_of(const std::vector<double>& values) {
  return {finite(jsonval::mean(values)), finite(jsonval::percentile(values, 50.0)),
          finite(jsonval::percentile(values, 99.0))};
}

}  // namespace

records::PointMetrics reduce_point(std::span<const records::RequestSample> samples,
                                   std::uint32_t prompt_count, double duration_s) {
  std::vector<double> ttft, tpot, e2el, itl;
  records::PointMetrics m;
  for (const auto& s : samples) {
    if (!s.completed) continue;
    ++m.completed;
    m.total_output_tokens += s.output_tokens;
    if (s.short_stop) ++m.short_stops;
    // Each latency is optional, so these vectors can be shorter than the completed count and
    // differ in length from one another.
    if (s.ttft_ms) ttft.push_back(*s.ttft_ms);
    if (s.tpot_ms) tpot.push_back(*s.tpot_ms);
    if (s.e2el_ms) e2el.push_back(*s.e2el_ms);
    // Gaps of all completed requests are pooled, so a request with many gaps weighs more in these
    // statistics than one with few.
    itl.insert(itl.end(), s.itl_ms.begin(), s.itl_ms.end());
    // Both limits are inclusive: 1000 ms and 50 ms exactly still count as good. A sample lacking
    // either latency does not.
    if (s.ttft_ms && *s.ttft_ms <= suite::v2::slo.ttft_ms && s.tpot_ms &&
        *s.tpot_ms <= suite::v2::slo.tpot_ms)
      ++m.good;
  }
  m.duration_s = jsonval::round_to(duration_s, 2);
  m.num_prompts = prompt_count;

  const Stats t = stats_of(ttft), p = stats_of(tpot), i = stats_of(itl), e = stats_of(e2el);
  m.mean_ttft_ms = t.mean, m.median_ttft_ms = t.median, m.p99_ttft_ms = t.p99;
  m.mean_tpot_ms = p.mean, m.median_tpot_ms = p.median, m.p99_tpot_ms = p.p99;
  m.mean_itl_ms = i.mean, m.median_itl_ms = i.median, m.p99_itl_ms = i.p99;
  m.mean_e2el_ms = e.mean, m.median_e2el_ms = e.median, m.p99_e2el_ms = e.p99;

  m.output_throughput = static_cast<double>(m.total_output_tokens) / duration_s;
  m.total_token_throughput = m.output_throughput;
  m.request_goodput = static_cast<double>(m.good) / duration_s;
  m.request_throughput = static_cast<double>(m.completed) / duration_s;
  return m;
}

}  // namespace reduce

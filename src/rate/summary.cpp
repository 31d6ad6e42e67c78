/*
 * Condenses the measured points of a rate run into one summary record, its rate columns and a
 * version tag. The summary draws on different points for different fields: latencies come from the
 * decisive point, throughput and average power from the point of highest throughput, and maximum
 * power from all of them. Solidity figures are left to the ladder code, which gets the points
 * stripped of their rate data. Fields without a source value are not filled in.
 */
#include "rate/summary.hpp"

#include <limits>

#include "jsonval/json_text.hpp"
#include "jsonval/numeric.hpp"
#include "ladder/point.hpp"
#include "ladder/summary.hpp"
#include "rate/verdicts.hpp"

namespace rate {
namespace {

namespace v2 = suite::v2;

std::optional<double> r2(std::optional<double> x) {
  if (!x) return std::nullopt;
  return jsonval::round_to(*x, 2);
}

// Per watt, a point without a positive average power has no value at all, so it cannot win through
// a missing or zero divisor.
std::optional<double> throughput_value(const records::RatePoint& p, bool per_watt) {
  const auto tps = ladder::point_throughput(p.point.metrics);
  if (!tps || !per_watt) return tps;
  if (!p.point.power.avg_w || !(*p.point.power.avg_w > 0)) return std::nullopt;
  return *tps / *p.point.power.avg_w;
}

}  // namespace

std::optional<std::size_t> decisive_point(std::span<const records::RatePoint> points,
                                          std::optional<v2::Objective> objective) {
  std::optional<std::size_t> best;
  if (objective == v2::Objective::Serving) {
    const auto top = max_rate_slo_rps(points);
    if (!top || *top <= 0) return std::nullopt;
    // The comparison is exact, so it finds a point only if the top rate is an offered rate carried
    // over unrounded. Among repeated rates the first one wins.
    for (std::size_t i = 0; i < points.size(); ++i)
      if (points[i].phase == records::RatePhase::Rate && points[i].offered_rps == *top) return i;
    return std::nullopt;
  }
  // Without an objective the points rank by plain throughput.
  const bool per_watt = objective && v2::per_watt(*objective);
  double best_value = std::numeric_limits<double>::lowest();
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].phase != records::RatePhase::Rate) continue;
    const auto v = throughput_value(points[i], per_watt);
    // Strictly greater keeps the earliest of equal points, and a NaN value never wins.
    if (v && *v > best_value) {
      best_value = *v;
      best = i;
    }
  }
  return best;
}

std::vector<records::LadderPoint> ladder_points(std::span<const records::RatePoint> points) {
  std::vector<records::LadderPoint> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back(p.point);
  return out;
}

records::LadderSummary summarize_rates(std::span<const records::RatePoint> points,
                                       const records::RunMeasures& measures,
                                       std::optional<double> vram_peak_gb) {
  records::LadderSummary s;
  const auto decisive = decisive_point(points, measures.objective);
  if (decisive) {
    const auto& p = points[*decisive].point;
    const auto& m = p.metrics;
    s.ttft_ms = r2(m.mean_ttft_ms);
    s.ttft_p50_ms = r2(m.median_ttft_ms);
    s.ttft_p99_ms = r2(m.p99_ttft_ms);
    s.itl_p50_ms = r2(m.median_itl_ms);
    s.itl_p99_ms = r2(m.p99_itl_ms);
    s.e2e_p50_ms = r2(m.median_e2el_ms);
    s.e2e_p99_ms = r2(m.p99_e2el_ms);
    if (measures.objective == v2::Objective::Serving) {
      // Goodput is filled in for the serving objective only, together with the concurrency of the
      // same point.
      s.goodput_rps = r2(m.request_goodput);
      s.goodput_concurrency = p.concurrency;
    }
  }
  const records::RatePoint* peak = nullptr;
  std::optional<double> peak_tps;
  // Unlike decisive_point, this looks at points of every phase, so the peak may be a point that
  // could not be decisive.
  for (const auto& p : points) {
    const auto tps = ladder::point_throughput(p.point.metrics);
    if (tps && (!peak_tps || *tps > *peak_tps)) {
      peak = &p;
      peak_tps = tps;
    }
  }
  if (peak != nullptr) {
    s.tokens_per_sec_multi = r2(peak_tps);
    // Taken from the peak point so that power and throughput describe the same load; it is absent
    // if that point has no power reading, even when others do.
    s.avg_power_w = peak->point.power.avg_w;
  }
  for (const auto& p : points)
    if (p.point.power.max_w && (!s.max_power_w || *p.point.power.max_w > *s.max_power_w))
      s.max_power_w = p.point.power.max_w;

  const auto ladder = ladder_points(points);
  const auto solidity = ladder::compute_solidity(ladder, measures.failed_points);
  if (solidity.error_rate_max) s.error_rate_max = jsonval::round_to(*solidity.error_rate_max, 4);
  if (solidity.completion_integrity)
    s.completion_integrity = jsonval::round_to(*solidity.completion_integrity, 4);
  if (measures.capacity) s.kv_capacity = measures.capacity->kv_capacity;
  s.cv_primary = ladder::coefficient_of_variation(measures.repeats);
  s.vram_peak_gb = vram_peak_gb;
  s.slo_version = v2::slo_version;
  return s;
}

RateColumns rate_columns(std::span<const records::RatePoint> points) {
  return {max_rate_slo_rps(points), saturation_rps(points)};
}

std::string bench_version(std::string_view corpus_version, const job::Load& load) {
  std::string tag = "+rate-" + std::string(v2::to_string(load.arrival));
  // The shape does not affect constant offsets, so it stays out of their tag. Poisson keeps it
  // because schedule_seed mixes it in and other gaps result.
  if (load.arrival != v2::Arrival::Constant) {
    std::string shape;
    jsonval::append_real(shape, load.burstiness);
    // Drops a trailing ".0", so a shape written 2.0 becomes "-b2" while 2.5 stays "-b2.5".
    if (shape.ends_with(".0")) shape.resize(shape.size() - 2);
    tag += "-b" + shape;
  }
  std::string version(corpus_version);
  const auto at = version.find('@');
  // The tag goes before the first '@': "a@b" becomes "a", the tag, then "@b". Without an '@' it
  // goes at the end.
  version.insert(at == std::string::npos ? version.size() : at, tag);
  return version;
}

}  // namespace rate

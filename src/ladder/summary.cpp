/*
 * Folds the ladder's points, failed points and run measures into one summary record. Single-stream
 * figures come from the first point at concurrency 1, multi-stream throughput from the peak point,
 * and goodput from the best eligible point, so these can describe different concurrencies. Helpers
 * work on unrounded values where they compare or divide, and rounding comes last. Figures without
 * usable data stay absent, which keeps them distinct from a measured zero.
 */
#include "ladder/summary.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "jsonval/numeric.hpp"
#include "ladder/point.hpp"

namespace ladder {

namespace {

namespace v2 = suite::v2;

std::optional<double> r2(std::optional<double> x) {
  if (!x) return std::nullopt;
  return jsonval::round_to(*x, 2);
}

std::optional<double> r4(std::optional<double> x) {
  if (!x) return std::nullopt;
  return jsonval::round_to(*x, 4);
}

// The pointer refers into the caller's span and is valid as long as that storage is. With repeated
// concurrencies the earliest point wins.
const records::LadderPoint* first_at(std::span<const records::LadderPoint> points,
                                     std::uint32_t concurrency) {
  for (const auto& p : points)
    if (p.concurrency == concurrency) return &p;
  return nullptr;
}

// Running maximum over present values; a later value wins only when strictly
// greater, so ties keep the earlier one.
void keep_max(std::optional<double>& best, std::optional<double> candidate) {
  if (candidate && (!best || *candidate > *best)) best = candidate;
}

// A present rps without a concurrency means zero goodput that no point earned; both absent means
// goodput is unknown.
struct Goodput {
  std::optional<double> rps;
  std::optional<std::uint32_t> concurrency;
};

// Falls through three cases in order: the best eligible point, then zero if some point was
// measured well enough, then zero if a large enough point failed outright. Comparing unrounded
// rates keeps two points that round alike in their true order.
Goodput best_goodput(std::span<const records::LadderPoint> points,
                     std::span<const records::FailedPoint> failed) {
  const records::LadderPoint* best = nullptr;
  double best_rps = 0.0;
  for (const auto& p : points) {
    if (!goodput_eligible(p)) continue;
    double rps = p.metrics.request_goodput;
    if (best == nullptr || rps > best_rps) {
      best = &p;
      best_rps = rps;
    }
  }
  if (best != nullptr) return {jsonval::round_to(best_rps, 2), best->concurrency};
  // Measured properly but never good enough: a goodput of zero, not unknown.
  if (std::ranges::any_of(points, [](const auto& p) { return goodput_measured(p); }))
    return {0.0, std::nullopt};
  // Failed points carry no metrics to judge, so they face just the concurrency and prompt-count
  // parts of goodput_measured.
  bool failed_counts = std::ranges::any_of(failed, [](const records::FailedPoint& f) {
    return f.concurrency >= 2 && f.num_prompts >= v2::min_prompts_goodput_point;
  });
  if (failed_counts) return {0.0, std::nullopt};
  return {};
}

}  // namespace

records::CompletionRates compute_solidity(std::span<const records::LadderPoint> points,
                                          std::span<const records::FailedPoint> failed) {
  records::CompletionRates s;
  double attempted = 0.0;
  double completed = 0.0;
  for (const auto& p : points) {
    if (p.num_prompts == 0) continue;
    double c = static_cast<double>(p.metrics.completed);
    double n = p.num_prompts;
    // The clamp keeps the rate at 0 if more completions than prompts are recorded. With 200
    // prompts and 190 completed the rate is 0.05.
    s.error_rate_by_concurrency.emplace_back(p.concurrency, std::clamp((n - c) / n, 0.0, 1.0));
    attempted += n;
    completed += c;
  }
  for (const auto& f : failed) {
    if (f.num_prompts == 0) continue;
    s.error_rate_by_concurrency.emplace_back(f.concurrency, 1.0);
    // A failed point adds its prompts to the attempts and nothing to the completions. After 190 of
    // 200 completed, a failed point of 100 prompts brings integrity to 190 / 300, about 0.633.
    attempted += f.num_prompts;
  }
  if (s.error_rate_by_concurrency.empty()) return s;
  for (const auto& [c, rate] : s.error_rate_by_concurrency)
    if (!std::isnan(rate)) keep_max(s.error_rate_max, rate);
  if (attempted > 0.0) s.completion_integrity = completed / attempted;
  return s;
}

std::vector<records::SloPoint> slo_points(std::span<const records::LadderPoint> points) {
  std::vector<records::SloPoint> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back({p.concurrency, slo_holds_at(p.metrics)});
  return out;
}

std::optional<std::uint32_t> compute_c_slo_max(std::span<const records::LadderPoint> points) {
  std::optional<std::uint32_t> best;
  bool any_verdict = false;
  for (const auto& sp : slo_points(points)) {
    // Points without a verdict are skipped before any_verdict is set, so a ladder of unknowns ends
    // absent rather than at 0.
    if (!sp.slo_holds) continue;
    any_verdict = true;
    if (*sp.slo_holds && (!best || sp.concurrency > *best)) best = sp.concurrency;
  }
  if (best) return best;
  if (any_verdict) return 0;
  return std::nullopt;
}

std::optional<double> coefficient_of_variation(const std::optional<std::vector<double>>& values) {
  if (!values) return std::nullopt;
  std::vector<double> xs;
  for (double x : *values)
    if (std::isfinite(x)) xs.push_back(x);
  // Counted after dropping non-finite values, since the n - 1 divisor below needs at least two
  // samples.
  if (xs.size() < 2) return std::nullopt;
  double sum = 0.0;
  for (double x : xs) sum += x;
  double n = static_cast<double>(xs.size());
  double m = sum / n;
  if (m == 0.0) return std::nullopt;
  double squares = 0.0;
  for (double x : xs) squares += (x - m) * (x - m);
  double v = squares / (n - 1.0);
  // The absolute value keeps the ratio positive for a negative mean. Values 10, 12 and 14 have
  // mean 12 and variance 8 / 2 = 4, so the result is 2 / 12, rounded to 0.1667.
  return jsonval::round_to(std::abs(std::sqrt(v) / m), 4);
}

records::LadderSummary summarize_ladder(std::span<const records::LadderPoint> points,
                                        const records::RunMeasures& measures,
                                        std::optional<double> vram_peak_gb) {
  records::LadderSummary s;
  const records::LadderPoint* c1 = first_at(points, 1);

  if (c1 != nullptr) {
    const auto& m = c1->metrics;
    // Single-stream speed is the inverse of the mean time per token, so 20 ms gives 50 tokens per
    // second; without a positive time the point's measured throughput stands in.
    if (m.mean_tpot_ms && *m.mean_tpot_ms > 0.0)
      s.tokens_per_sec_single = r2(1000.0 / *m.mean_tpot_ms);
    else
      s.tokens_per_sec_single = r2(point_throughput(m));

    s.ttft_ms = r2(m.mean_ttft_ms);
    s.ttft_p50_ms = r2(m.median_ttft_ms);
    s.ttft_p99_ms = r2(m.p99_ttft_ms);
    s.itl_p50_ms = r2(m.median_itl_ms);
    s.itl_p99_ms = r2(m.p99_itl_ms);
    s.e2e_p50_ms = r2(m.median_e2el_ms);
    s.e2e_p99_ms = r2(m.p99_e2el_ms);
  }

  const records::LadderPoint* peak = nullptr;
  // Starting at the lowest double lets a throughput of 0 still become the peak. The strict
  // comparison keeps the earlier point on a tie.
  double peak_tps = std::numeric_limits<double>::lowest();
  for (const auto& p : points) {
    auto tps = point_throughput(p.metrics);
    if (tps && *tps > peak_tps) {
      peak = &p;
      peak_tps = *tps;
    }
  }
  if (peak != nullptr) {
    s.tokens_per_sec_multi = jsonval::round_to(peak_tps, 2);
    // Mean power is taken from the peak-throughput point so the two figures belong together,
    // whereas max_power_w below spans the whole ladder.
    s.avg_power_w = peak->power.avg_w;
  }

  Goodput goodput = best_goodput(points, measures.failed_points);
  s.goodput_rps = goodput.rps;
  s.goodput_concurrency = goodput.concurrency;

  for (const auto& p : points) keep_max(s.max_power_w, p.power.max_w);

  s.c_slo_max = compute_c_slo_max(points);

  records::CompletionRates solidity = compute_solidity(points, measures.failed_points);
  s.error_rate_max = r4(solidity.error_rate_max);
  s.completion_integrity = r4(solidity.completion_integrity);

  if (measures.capacity) s.kv_capacity = measures.capacity->kv_capacity;
  s.cv_primary = coefficient_of_variation(measures.repeats);
  s.vram_peak_gb = vram_peak_gb;
  s.slo_version = v2::slo_version;
  return s;
}

}  // namespace ladder

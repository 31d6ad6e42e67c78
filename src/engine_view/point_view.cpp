/*
 * Reduces the pages read around one point to a single PointView, and checks the engine's token
 * count against the harness's. Gauges are taken only from pages read while the point ran; counters
 * use every page, since the idle reads at both ends bound their growth. A figure missing from a
 * page is skipped there, so each figure rests on its own set of readings.
 */
#include "engine_view/point_view.hpp"

#include <algorithm>
#include <cmath>

namespace engine_view {
namespace {

std::optional<GaugeStats> gauge(std::span<const PageReading> readings, Figure f) {
  GaugeStats s;
  std::size_t n = 0;
  double sum = 0;
  for (const auto& r : readings) {
    const auto& p = r.figures;
    if (!r.during || !p[f]) continue;
    // The first reading replaces the default 0 rather than competing with it.
    s.max = n == 0 ? *p[f] : std::max(s.max, *p[f]);
    sum += *p[f];
    ++n;
  }
  if (n == 0) return std::nullopt;
  s.mean = sum / static_cast<double>(n);
  return s;
}

struct Delta {
  std::optional<double> value;
  bool reset = false;
};

// Last reading minus first: 100, 150, 400 gives 300. Any step down, as in 400 then 20, voids the
// whole delta, because what was counted before the drop can't be recovered. This relies on the
// pages being in reading order.
Delta counter_delta(std::span<const PageReading> pages, Figure f) {
  std::optional<double> first, last;
  std::size_t readings = 0;
  for (const auto& r : pages) {
    const auto& p = r.figures;
    if (!p[f]) continue;
    if (last && *p[f] < *last) return {std::nullopt, true};
    if (!first) first = p[f];
    last = p[f];
    ++readings;
  }
  if (readings < 2) return {};
  return {*last - *first, false};
}

}  // namespace

bool PointView::any() const {
  return running || waiting || kv_peak || preemptions || generated_tokens || prompt_tokens ||
         prefix_hit_rate;
}

PointView reduce_pages(std::span<const PageReading> pages, std::uint32_t skipped) {
  PointView v;
  v.skipped = skipped;
  v.running = gauge(pages, Figure::running);
  v.waiting = gauge(pages, Figure::waiting);
  if (auto kv = gauge(pages, Figure::kv_usage)) v.kv_peak = kv->max;

  auto take = [&](Figure f, std::optional<double>& into) {
    Delta d = counter_delta(pages, f);
    into = d.value;
    v.counter_reset = v.counter_reset || d.reset;
    return d;
  };
  take(Figure::preemptions, v.preemptions);
  take(Figure::generated_tokens, v.generated_tokens);
  take(Figure::prompt_tokens, v.prompt_tokens);
  std::optional<double> queries, hits;
  take(Figure::prefix_queries, queries);
  take(Figure::prefix_hits, hits);
  // Zero lookups would divide by zero, so that case falls to the gauge, as do a missing or reset
  // counter.
  if (queries && hits && *queries > 0)
    v.prefix_hit_rate = std::clamp(*hits / *queries, 0.0, 1.0);
  else if (auto rate = gauge(pages, Figure::cache_hit_rate))
    v.prefix_hit_rate = rate->mean;
  return v;
}

std::optional<double> count_mismatch(const PointView& view, std::uint64_t harness_tokens) {
  if (!view.generated_tokens) return std::nullopt;
  const double harness = static_cast<double>(harness_tokens);
  const double diff = *view.generated_tokens - harness;
  // Both slacks must be exceeded. For 20480 harness tokens the relative one is 409.6; for 100
  // tokens it is 2, and the fixed 16 decides.
  if (std::fabs(diff) <= count_slack_tokens) return std::nullopt;
  if (harness > 0 && std::fabs(diff) <= count_slack_fraction * harness) return std::nullopt;
  return harness > 0 ? diff / harness : std::optional<double>(INFINITY);
}

}  // namespace engine_view

/*
 * Judges open-loop points in two layers. follows_offer and slo_holds each decide one point;
 * max_rate_slo_rps and saturation_rps scan the whole span, skip repeats and condense those
 * verdicts into one rate. middle_pace stands apart, giving a pace from raw instants. Nothing here
 * keeps state.
 */
#include "rate/verdicts.hpp"

#include <algorithm>
#include <cmath>

#include "ladder/point.hpp"

namespace rate {

std::optional<double> middle_pace(std::vector<double> instants_s) {
  const std::size_t n = instants_s.size();
  if (n < sustained_min_instants) return std::nullopt;
  std::ranges::sort(instants_s);
  // Drops about a tenth at each end: 25 instants give first 2 and last 22, so 20 intervals over
  // their span. With 5, nothing is dropped.
  const auto first = static_cast<std::size_t>(std::floor((1.0 - sustained_share) / 2 * n));
  const std::size_t last = n - 1 - first;
  const double span = instants_s[last] - instants_s[first];
  if (!(span > 0)) return std::nullopt;
  return static_cast<double>(last - first) / span;
}

bool follows_offer(const records::RatePoint& p) {
  if (p.sustained_rps && p.schedule_rps) return *p.sustained_rps >= follow_share * *p.schedule_rps;
  return p.achieved_rps >= follow_share * p.offered_rps;
}

std::optional<bool> slo_holds(const records::RatePoint& p) {
  const auto latency = ladder::slo_holds_at(p.point.metrics);
  if (!latency) return std::nullopt;
  const auto& m = p.point.metrics;
  const double sent = std::max<double>(m.num_prompts, 1.0);
  // Both counts are unsigned, so the comparison keeps the difference from wrapping.
  const double failed = m.num_prompts > m.completed ? m.num_prompts - m.completed : 0;
  return *latency && failed / sent <= max_failed_share && follows_offer(p);
}

std::optional<double> max_rate_slo_rps(std::span<const records::RatePoint> points) {
  std::optional<double> best;
  bool any_verdict = false;
  for (const auto& p : points) {
    if (p.phase != records::RatePhase::Rate) continue;
    const auto holds = slo_holds(p);
    if (!holds) continue;
    any_verdict = true;
    // A failing rate in between does not cap the result: if 2 and 8 hold but 4 fails, the answer
    // is 8.
    if (*holds && (!best || p.offered_rps > *best)) best = p.offered_rps;
  }
  if (best) return best;
  if (any_verdict) return 0.0;
  return std::nullopt;
}

std::optional<double> saturation_rps(std::span<const records::RatePoint> points) {
  // Two passes, because the points need not be sorted by rate. With misses at 4 and 16, a
  // following 8 is ignored and 2 wins.
  std::optional<double> first_miss;
  for (const auto& p : points)
    if (p.phase == records::RatePhase::Rate && !follows_offer(p) &&
        (!first_miss || p.offered_rps < *first_miss))
      first_miss = p.offered_rps;
  if (!first_miss) return std::nullopt;
  std::optional<double> below;
  for (const auto& p : points)
    if (p.phase == records::RatePhase::Rate && follows_offer(p) && p.offered_rps < *first_miss &&
        (!below || p.offered_rps > *below))
      below = p.offered_rps;
  return below;
}

}  // namespace rate

/*
 * Decides whether an open-loop run can be given up early. max_rate_bound turns the points so far
 * into the best rate still reachable, and rate_pruning_check holds that against the job's bar.
 * Whatever leaves the question open, such as no bar or no bound, yields no verdict, so the run
 * goes on.
 */
#include "rate/pruning.hpp"

#include <algorithm>

#include "rate/verdicts.hpp"

namespace rate {

std::optional<double> max_rate_bound(std::span<const records::RatePoint> points,
                                     const job::Load& load) {
  std::optional<double> lowest_fail;
  double best_pass = 0;
  std::size_t measured = 0;
  for (const auto& p : points) {
    if (p.phase != records::RatePhase::Rate) continue;
    // Counted whatever the verdict, because the list below is used up by measuring, not by
    // passing.
    ++measured;
    const auto holds = slo_holds(p);
    if (holds == true) best_pass = std::max(best_pass, p.offered_rps);
    if (holds == false && (!lowest_fail || p.offered_rps < *lowest_fail))
      lowest_fail = p.offered_rps;
  }
  if (load.rates) {
    const auto& rates = *load.rates;
    // The last rate stands for all those still to measure, which relies on the list ascending.
    if (measured < rates.size()) return std::max(best_pass, rates.back());
    return best_pass;
  }
  if (!lowest_fail) return std::nullopt;
  return std::max(best_pass, *lowest_fail);
}

std::optional<records::PruneVerdict> rate_pruning_check(
    const job::Job& job, std::span<const records::RatePoint> points) {
  if (!job.load || !job.pruning || job.objective != suite::v2::Objective::Serving)
    return std::nullopt;
  const auto bar = job.pruning->bars.find(std::string(max_rate_bar));
  if (bar == job.pruning->bars.end()) return std::nullopt;
  const auto bound = max_rate_bound(points, *job.load);
  // With bar 8 and margin 0.25 the limit is 6: a bound of 5.9 prunes, exactly 6 does not.
  if (!bound || !(*bound < (1.0 - job.pruning->margin) * bar->second)) return std::nullopt;
  records::PruneVerdict verdict{
      .incumbent_benchmark_id = std::nullopt,
      .bar_metric = std::string(max_rate_bar),
      .bar_value = bar->second,
      .bound = *bound,
      .last_concurrency = points.empty() ? 0 : points.back().point.concurrency};
  if (auto it = job.pruning->incumbents.find(std::string(max_rate_bar));
      it != job.pruning->incumbents.end())
    verdict.incumbent_benchmark_id = it->second;
  return verdict;
}

}  // namespace rate

/*
 * Decides whether a run can end early by comparing each bar with the optimistic bound of its
 * objective. The loop gives up with no verdict at the first bar that matches no objective, has no
 * bound yet or is still within reach. A verdict therefore needs a full pass over the bars, during
 * which the widest miss is kept.
 */
#include "ladder/pruning.hpp"

#include "ladder/disqualification.hpp"

namespace ladder {
namespace {

// The objective whose optimistic bound a bar metric is compared with.
std::optional<suite::v2::Objective> objective_of_bar(std::string_view name) {
  for (auto o : suite::v2::all_objectives)
    if (suite::v2::bar_metric(o) == name) return o;
  return std::nullopt;
}

}  // namespace

std::optional<records::PruneVerdict> pruning_check(const job::Job& job,
                                                   std::span<const records::LadderPoint> points,
                                                   std::uint32_t max_parallel) {
  if (!job.pruning || job.pruning->bars.empty()) return std::nullopt;
  const auto& pruning = *job.pruning;
  std::optional<records::PruneVerdict> kept;
  double kept_ratio = 0.0;
  for (const auto& [name, bar] : pruning.bars) {
    auto objective = objective_of_bar(name);
    if (!objective) return std::nullopt;
    auto bound = ladder::optimistic_bound(*objective, points, max_parallel);
    if (!bound) return std::nullopt;
    double ratio = 0.0;
    if (suite::v2::higher_is_better(*objective)) {
      // With a margin of 0.1 and a bar of 100, the bound must be under 90 to count as a miss.
      // Negating the test makes a NaN bound keep the run going.
      if (!(*bound < (1.0 - pruning.margin) * bar)) return std::nullopt;
      ratio = *bound / bar;
    } else {
      if (!(*bound > (1.0 + pruning.margin) * bar)) return std::nullopt;
      // Inverted for lower-is-better metrics so that a smaller ratio means a wider miss in both
      // directions: a bar of 20 against a bound of 40 gives 0.5.
      ratio = bar / *bound;
    }
    // On equal ratios the bar met first stays in the verdict.
    if (!kept || ratio < kept_ratio) {
      kept_ratio = ratio;
      kept =
          records::PruneVerdict{.incumbent_benchmark_id = std::nullopt,
                                .bar_metric = std::string(suite::v2::bar_metric(*objective)),
                                .bar_value = bar,
                                .bound = *bound,
                                .last_concurrency = points.empty() ? 0 : points.back().concurrency};
      if (auto it = pruning.incumbents.find(name); it != pruning.incumbents.end())
        kept->incumbent_benchmark_id = it->second;
    }
  }
  return kept;
}

}  // namespace ladder

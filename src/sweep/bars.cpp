/*
 * Picks the run that later recipes of an objective must measure up to, and shapes it for the job.
 * The objective's policy row supplies both the column to read and the direction that counts as
 * better.
 */
#include "sweep/bars.hpp"

#include <cmath>

#include "suite/v2/suite.hpp"

namespace sweep {

namespace bj = boost::json;

std::string job_objective(const bj::object& job) {
  const auto* o = job.if_contains("objective");
  if (o == nullptr || !o->is_string()) return "";
  const std::string text(o->get_string());
  return text == "null" ? "" : text;
}

std::optional<Bar> choose_bar(const std::string& objective, const std::vector<FinishedRun>& runs) {
  const auto parsed = suite::v2::parse_objective(objective);
  if (!parsed) return std::nullopt;
  const std::string metric(suite::v2::bar_metric(*parsed));
  const bool higher = suite::v2::higher_is_better(*parsed);
  std::optional<Bar> best;
  for (const auto& run : runs) {
    if (run.state != "ok" || !run.flaw.empty() || run.objective != objective) continue;
    const auto* v = run.columns.if_contains(metric);
    // Integer columns count as numbers too and are converted to double; other types leave the run
    // out.
    if (v == nullptr || !v->is_number()) continue;
    const double x = v->to_number<double>();
    if (!std::isfinite(x)) continue;
    // For a lower-is-better metric, 12 after 15 replaces the bar, while 15 after 12 does not.
    if (!best || (higher ? x > best->value : x < best->value))
      best = Bar{metric, x, run.benchmark_id};
  }
  return best;
}

bj::object pruning_block(const Bar& bar, double margin) {
  return bj::object{{"margin", margin},
                    {"bars", bj::object{{bar.metric, bar.value}}},
                    {"incumbents", bj::object{{bar.metric, bar.incumbent}}}};
}

}  // namespace sweep

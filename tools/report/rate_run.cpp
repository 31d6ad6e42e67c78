/*
 * Decides from a run's records whether its load was offered at a rate, and picks the ranking
 * column to suit. One sign is enough, so a run can be recognised before its result arrives.
 */
#include "report/rate_run.hpp"

#include <algorithm>

#include "report/json_members.hpp"

namespace report {

bool rate_version(std::string_view bench_version) {
  // Without an "@" rfind gives npos and substr keeps the whole string; otherwise "+rate-" after
  // the last "@" is ignored.
  const auto at = bench_version.rfind('@');
  const auto head = bench_version.substr(0, at);
  return head.find("+rate-") != std::string_view::npos;
}

bool rate_result(const ResultRecord& result) {
  return object_member(result.metrics, "load") != nullptr || rate_version(result.bench_version);
}

bool rate_run(const RunModel& run) {
  if (run.result && rate_result(*run.result)) return true;
  const auto rate_point = [](const PointRecord& p) { return p.offered_rps.has_value(); };
  // The phases serve when no point carries an offered rate.
  return std::any_of(run.points.begin(), run.points.end(), rate_point) ||
         std::find(run.phases.begin(), run.phases.end(), "rate") != run.phases.end();
}

std::string_view bar_metric(suite::v2::Objective objective, bool rate) {
  if (rate && objective == suite::v2::Objective::Serving) return "max_rate_slo_rps";
  return suite::v2::bar_metric(objective);
}

}  // namespace report

#include "report/run_facts.hpp"

#include "report/columns.hpp"
#include "report/json_members.hpp"
#include "report/text_format.hpp"
#include "suite/v2/suite.hpp"

namespace report {
namespace {

namespace json = boost::json;

std::vector<std::string> warning_codes(const json::object& metrics) {
  const json::array* codes = array_member(metrics, "env_warnings");
  if (codes == nullptr)
    if (const auto* quality = object_member(metrics, "env_quality"))
      codes = array_member(*quality, "warnings");
  std::vector<std::string> out;
  if (codes != nullptr)
    for (const auto& c : *codes)
      if (c.is_string()) out.emplace_back(c.get_string());
  return out;
}

}  // namespace

RunFacts run_facts(const RunModel& run) {
  RunFacts f;
  if (!run.result) {
    f.c_slo_max = "-";
    f.cv_primary = "-";
    return f;
  }
  const auto& r = *run.result;
  f.finished = true;
  f.status = r.status;
  f.bench_version = r.bench_version;
  f.objective = text_member(r.metrics, "objective").value_or("");
  f.profile = text_member(r.metrics, "profile").value_or("");
  f.truncated = text_member(r.metrics, "truncated");
  f.disqualified_reason = text_member(r.metrics, "disqualified_reason");
  f.env_warnings = warning_codes(r.metrics);
  f.c_slo_max = column_text(r.columns, "c_slo_max");
  f.cv_primary = column_text(r.columns, "cv_primary");
  if (const auto objective = suite::v2::parse_objective(f.objective)) {
    f.primary_key = suite::v2::bar_metric(*objective);
    if (suite::v2::per_watt(*objective)) {
      const auto tps = column_number(r.columns, "tokens_per_sec_multi");
      const auto watts = column_number(r.columns, "avg_power_w");
      f.primary_value =
          tps && watts && *watts > 0 ? format_number(*tps / *watts) : std::string("-");
    } else {
      f.primary_value = column_text(r.columns, f.primary_key);
    }
  }
  // A goodput of 0 counted no point, the repeated one included: the spread
  // the harness recorded is of goodputs the headline threw out.
  if (f.primary_key == "goodput_rps" && column_number(r.columns, "goodput_rps") == 0.0 &&
      column_number(r.columns, "cv_primary"))
    f.cv_primary += ", of goodputs goodput_rps does not count";
  return f;
}

std::string verdict_text(const RunFacts& facts) {
  if (!facts.finished) return "unfinished (no result record)";
  std::string out = facts.status;
  if (facts.disqualified_reason) out += ": " + *facts.disqualified_reason;
  return out;
}

std::vector<std::pair<std::string, std::string>> fact_items(const RunModel& run) {
  const auto f = run_facts(run);
  std::string warnings;
  for (const auto& w : f.env_warnings) warnings += (warnings.empty() ? "" : ", ") + w;
  std::vector<std::pair<std::string, std::string>> items = {
      {"status", verdict_text(f)},
      {"bench_version", f.finished ? f.bench_version : "-"},
      {"objective", f.objective.empty() ? "-" : f.objective},
      {"profile", f.profile.empty() ? "-" : f.profile},
      {"c_slo_max", f.c_slo_max},
      {"truncated", f.finished ? f.truncated.value_or("no") : "-"},
      {"env warnings", !f.finished        ? "-"
                       : warnings.empty() ? "none"
                                          : warnings},
  };
  if (!f.primary_key.empty())
    items.emplace_back(
        "primary", f.primary_key + " = " + f.primary_value + " (cv_primary " + f.cv_primary + ")");
  if (run.skipped > 0)
    items.emplace_back("skipped lines",
                       std::to_string(run.skipped) + " of " + std::to_string(run.lines));
  return items;
}

}  // namespace report

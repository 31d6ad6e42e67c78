/*
 * Condenses a run model into the headline facts that reports print, as text ready to show.
 * run_facts does the reading: it takes the kind of run from the model and the rest from the result
 * record, falling back to dashes when there is none. fact_items calls it and turns the outcome
 * into ordered label and value pairs, with rate or ladder lines according to the kind of run;
 * verdict_text words the first of them. The warnings, the load and the client-bound points have
 * helpers of their own, the last of which reads the rate points and not the result.
 */
#include "report/run_facts.hpp"

#include "jsonval/numeric.hpp"
#include "report/columns.hpp"
#include "report/json_members.hpp"
#include "report/rate_rows.hpp"
#include "report/rate_run.hpp"
#include "report/text_format.hpp"
#include "suite/v2/suite.hpp"

namespace report {
namespace {

namespace json = boost::json;

// The flat env_warnings array wins whenever it is there, even when empty; env_quality.warnings is
// read only in its absence. Entries that are not strings are dropped, so the list can be shorter
// than the array.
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

// A rate run's load as resolved: "poisson, 5 rates, 60 s each, at most
// 1024 in flight".
std::string load_text(const json::object& metrics) {
  // Each part but the arrival is left out when its member is absent, so a load that holds nothing
  // but two rates reads "?, 2 rates".
  const auto* load = object_member(metrics, "load");
  if (load == nullptr) return "-";
  std::string out = text_member(*load, "arrival").value_or("?");
  if (const auto b = jsonval::num(*load, "burstiness"); b && out != "poisson")
    out += " (burstiness " + format_number(b) + ")";
  if (const auto* rates = array_member(*load, "rates"))
    out += ", " + std::to_string(rates->size()) + (rates->size() == 1 ? " rate" : " rates");
  if (const auto s = jsonval::num(*load, "pointS")) out += ", " + format_number(s) + " s each";
  if (const auto m = jsonval::num(*load, "maxInFlight"))
    out += ", at most " + format_number(m) + " in flight";
  return out;
}

// Tells a run with no rate points ("-") from one that has points but none held back by the client
// ("no point"). Otherwise the points are listed by number, as in "#2, #5", before the explanation.
std::string client_bound_text(const RunModel& run) {
  const auto rows = rate_rows(run);
  if (rows.empty()) return "-";
  const auto bound = client_bound_points(rows);
  if (bound.empty()) return "no point";
  std::string out;
  for (const auto n : bound) out += (out.empty() ? "#" : ", #") + std::to_string(n);
  return out + " (p99 send lag above 1 ms: the harness, not the engine, was the limit)";
}

}  // namespace

RunFacts run_facts(const RunModel& run) {
  RunFacts f;
  f.rate = rate_run(run);
  // f.rate is already set, so an unfinished run still gets the lines of its kind. primary_key
  // stays empty here, which makes fact_items leave out the primary line.
  if (!run.result) {
    f.c_slo_max = "-";
    f.cv_primary = "-";
    f.max_rate_slo_rps = "-";
    f.saturation_rps = "-";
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
  if (f.rate) {
    f.max_rate_slo_rps = column_text(r.columns, "max_rate_slo_rps");
    f.saturation_rps = column_text(r.columns, "saturation_rps");
  }
  // An objective that does not parse leaves primary_key empty, so no primary line is shown for it.
  if (const auto objective = suite::v2::parse_objective(f.objective)) {
    f.primary_key = bar_metric(*objective, f.rate);
    if (suite::v2::per_watt(*objective)) {
      // Throughput over power: 1200 tokens per second at 300 W gives 4. A missing figure, or a
      // power of 0 or less, gives "-" instead of a division.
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
  };
  if (f.rate) {
    // An open-loop run has no concurrency ladder: its answers are rates.
    items.emplace_back("load", run.result ? load_text(run.result->metrics) : "-");
    items.emplace_back("max_rate_slo_rps", f.max_rate_slo_rps);
    items.emplace_back("saturation_rps", f.saturation_rps);
    items.emplace_back("client-bound", client_bound_text(run));
  } else {
    items.emplace_back("c_slo_max", f.c_slo_max);
  }
  // "no" is an answer only a result record can give; without one the question is still open, hence
  // "-". The warnings below follow the same rule with "none".
  items.emplace_back("truncated", f.finished ? f.truncated.value_or("no") : "-");
  items.emplace_back("env warnings", !f.finished ? "-" : warnings.empty() ? "none" : warnings);
  if (!f.primary_key.empty())
    items.emplace_back(
        "primary", f.primary_key + " = " + f.primary_value + " (cv_primary " + f.cv_primary + ")");
  if (run.skipped > 0)
    items.emplace_back("skipped lines",
                       std::to_string(run.skipped) + " of " + std::to_string(run.lines));
  return items;
}

}  // namespace report

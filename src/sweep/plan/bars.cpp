/*
 * Turns a job's objective and load into the figure a new run has to beat. The two strings act as
 * keys: choose_bar compares them as exact text with those of each finished run, so job_load and
 * version_load have to spell a load the same way. bar_metric_for then names the column in which
 * the matching runs are ranked. unrounded_bar_value finds such a figure again in a metrics blob at
 * full precision, and pruning_block puts a chosen bar into JSON.
 */
#include "sweep/plan/bars.hpp"

#include <cmath>

#include "jsonval/json_text.hpp"
#include "suite/v2/suite.hpp"

namespace sweep {

namespace bj = boost::json;

std::string job_objective(const bj::object& job) {
  const auto* o = job.if_contains("objective");
  if (o == nullptr || !o->is_string()) return "";
  const std::string text(o->get_string());
  return text == "null" ? "" : text;
}

std::string job_load(const bj::object& job) {
  const auto* load = job.if_contains("load");
  if (load == nullptr || !load->is_object()) return "";
  const auto& block = load->get_object();
  // A load block without a string arrival counts as poisson, so an empty block gives
  // "+rate-poisson-b1".
  std::string arrival = "poisson";
  if (const auto* a = block.if_contains("arrival"); a != nullptr && a->is_string())
    arrival = std::string(a->get_string());
  std::string tag = "+rate-" + arrival;
  // A constant arrival has no shape, so a burstiness given beside it is ignored.
  if (arrival == "constant") return tag;
  double shape = 1;
  if (const auto* b = block.if_contains("burstiness"); b != nullptr && b->is_number())
    shape = b->to_number<double>();
  std::string text;
  jsonval::append_real(text, shape);
  // Loads are matched as text, so a whole shape must read "-b1" and not "-b1.0"; 0.5 keeps its
  // fraction.
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return tag + "-b" + text;
}

std::string version_load(std::string_view bench_version) {
  // Cuts at the last '@'. Without one, rfind gives npos and substr keeps the whole text.
  const auto at = bench_version.rfind('@');
  const std::string_view head = bench_version.substr(0, at);
  const auto start = head.find("+rate-");
  if (start == std::string_view::npos) return "";
  return std::string(head.substr(start));
}

std::string bar_metric_for(const std::string& objective, std::string_view load) {
  const auto parsed = suite::v2::parse_objective(objective);
  if (!parsed) return "";
  // Only serving changes its metric under a load; the other objectives keep their own.
  if (!load.empty() && *parsed == suite::v2::Objective::Serving) return "max_rate_slo_rps";
  return std::string(suite::v2::bar_metric(*parsed));
}

std::optional<Bar> choose_bar(const std::string& objective, std::string_view load,
                              const std::vector<FinishedRun>& runs) {
  const auto parsed = suite::v2::parse_objective(objective);
  if (!parsed) return std::nullopt;
  const std::string metric = bar_metric_for(objective, load);
  const bool higher = suite::v2::higher_is_better(*parsed);
  std::optional<Bar> best;
  for (const auto& run : runs) {
    if (run.state != RunState::Ok || !run.flaw.empty() || run.objective != objective ||
        run.load != load)
      continue;
    const auto* v = run.columns.if_contains(metric);
    if (v == nullptr || !v->is_number()) continue;
    const double x = v->to_number<double>();
    // A NaN taken as the first best would stay there, since every later comparison with it is
    // false.
    if (!std::isfinite(x) || (!higher && x <= 0)) continue;
    if (!best || (higher ? x > best->value : x < best->value))
      best = Bar{metric, x, run.benchmark_id};
  }
  return best;
}

namespace {

std::optional<double> number_at(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->to_number<double>();
}

// The `key` figure of the first c=1 point, or the most of it over the points.
std::optional<double> ladder_figure(const bj::object& metrics, std::string_view key, bool c1) {
  const auto* ladder = metrics.if_contains("ladder");
  if (ladder == nullptr || !ladder->is_array()) return std::nullopt;
  std::optional<double> out;
  for (const auto& p : ladder->get_array()) {
    if (!p.is_object()) continue;
    const auto* result = p.get_object().if_contains("result");
    if (result == nullptr || !result->is_object()) continue;
    const auto x = number_at(result->get_object(), key);
    if (c1) {
      // The first c=1 point with a result ends the search even when it lacks the figure; a later
      // c=1 point is not tried.
      if (number_at(p.get_object(), "concurrency") == 1.0) return x;
    } else if (x && (!out || *x > *out)) {
      out = x;
    }
  }
  return out;
}

}  // namespace

std::optional<double> unrounded_bar_value(std::string_view metric, const bj::object& metrics,
                                          double column) {
  // Stays empty for a metric not listed here. Otherwise 0.004 rounds to 0.00 and agrees with a
  // column of 0.0, so 0.004 is returned, while 12.346 against a column of 12.40 is 0.05 off and
  // gives nothing.
  std::optional<double> x;
  if (metric == "itl_p50_ms")
    x = ladder_figure(metrics, "median_itl_ms", true);
  else if (metric == "e2e_p50_ms")
    x = ladder_figure(metrics, "median_e2el_ms", true);
  else if (metric == "tokens_per_sec_multi")
    x = ladder_figure(metrics, "output_throughput", false);
  // The columns keep two decimals: anything else is another run's figure.
  if (!x || !std::isfinite(*x) || std::abs(std::round(*x * 100) / 100 - column) > 0.0051)
    return std::nullopt;
  return x;
}

// Both inner objects use the metric's name as their key, which ties the bar to the run that set
// it.
bj::object pruning_block(const Bar& bar, double margin) {
  return bj::object{{"margin", margin},
                    {"bars", bj::object{{bar.metric, bar.value}}},
                    {"incumbents", bj::object{{bar.metric, bar.incumbent}}}};
}

}  // namespace sweep

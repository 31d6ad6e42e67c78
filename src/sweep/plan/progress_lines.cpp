/*
 * Words the progress of a run and its verdict as single lines, and works out which ladder
 * concurrencies went unmeasured. point_line and ladder_concurrency each parse the record line anew
 * and give nothing when it is no point record. unclimbed_rungs takes a list of measured
 * concurrencies, and its answer has a place in the VerdictFacts that verdict_line reads. Missing
 * fields become "?" or "-", so a partial record still gives a line.
 */
#include "sweep/plan/progress_lines.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "jsonval/json_text.hpp"
#include "suite/v2/suite.hpp"
#include "sweep/plan/verdict.hpp"

namespace sweep {
namespace {

namespace bj = boost::json;

// Takes integers as well as reals; a number written as a string counts as absent.
std::optional<double> number(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->to_number<double>();
}

std::optional<bj::object> point_record(std::string_view line) {
  return record_of_event(line, "point");
}

std::string rung_list(const std::vector<std::uint32_t>& rungs) {
  std::string out;
  // The prefix stands only once: 8 and 16 give "c=8, 16".
  for (const auto c : rungs) out += (out.empty() ? "c=" : ", ") + std::to_string(c);
  return out;
}

}  // namespace

std::string one_decimal(std::optional<double> v) {
  // NaN and infinity read as absent, so neither word reaches a line.
  if (!v || !std::isfinite(*v)) return "-";
  // snprintf cuts longer text to 63 characters and does not overrun the buffer.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", *v);
  return buf;
}

std::optional<std::string> point_line(std::string_view record_line) {
  const auto p = point_record(record_line);
  if (!p) return std::nullopt;
  const auto* summary = p->if_contains("summary");
  // A named object because `s` may refer to it until the line is built. With no summary the three
  // figures all read "-".
  const bj::object empty;
  const bj::object& s = summary != nullptr && summary->is_object() ? summary->get_object() : empty;
  const auto c = number(*p, "concurrency");
  const auto* phase = p->if_contains("phase");
  const std::string phase_text =
      phase != nullptr && phase->is_string() ? std::string(phase->get_string()) : "?";
  return "[sweep] point c=" + (c ? std::to_string(static_cast<long long>(*c)) : "?") + " (" +
         jsonval::escape_controls(phase_text) +
         "): " + one_decimal(number(s, "output_throughput")) + " tokens/s, TTFT p50 " +
         one_decimal(number(s, "median_ttft_ms")) + " ms, TPOT p99 " +
         one_decimal(number(s, "p99_tpot_ms")) + " ms";
}

std::optional<std::uint32_t> ladder_concurrency(std::string_view record_line) {
  const auto p = point_record(record_line);
  if (!p) return std::nullopt;
  const auto* phase = p->if_contains("phase");
  const auto c = number(*p, "concurrency");
  // Only points of the "ladder" phase count. A point measured in another phase gives nothing even
  // if it has a concurrency, so it can't pass for a climbed rung.
  if (phase == nullptr || !phase->is_string() || phase->get_string() != "ladder" || !c)
    return std::nullopt;
  return static_cast<std::uint32_t>(*c);
}

std::vector<std::uint32_t> unclimbed_rungs(const job::Job& job,
                                           const std::vector<std::uint32_t>& measured) {
  const std::uint32_t top = job.max_parallel;
  // Objectives that don't climb the full ladder have just its two ends. With a top of 8 and only 1
  // measured, 8 is left.
  std::vector<std::uint32_t> ladder{1, top};
  if (suite::v2::climbs_full_ladder(job.objective)) ladder = suite::v2::ladder_concurrencies(top);
  // Keeps the ladder's order and drops repeats: a top of 1 makes the short ladder 1, 1, which must
  // not be listed twice.
  std::vector<std::uint32_t> out;
  for (const auto c : ladder)
    if (std::find(measured.begin(), measured.end(), c) == measured.end() &&
        std::find(out.begin(), out.end(), c) == out.end())
      out.push_back(c);
  return out;
}

namespace {

// Why a dominated run's bound came only with its last point: what the
// objective's bound needs.
std::string why_late(const bj::object& result) {
  // Each level may be missing or of another type; the objective then stays empty and the general
  // wording below is used.
  const auto* metrics = result.if_contains("metrics");
  const auto* o = metrics != nullptr && metrics->is_object()
                      ? metrics->get_object().if_contains("objective")
                      : nullptr;
  const auto objective = o != nullptr && o->is_string()
                             ? suite::v2::parse_objective(std::string_view(o->get_string()))
                             : std::nullopt;
  if (!objective) return "its objective's bound needed it";
  // What kind of point the objective is ranked by decides which measurement its bound had to wait
  // for. The c=1 case leaves the switch and takes the last return.
  switch (suite::v2::policy(*objective).point) {
    case suite::v2::PrimaryPoint::Saturation:
      return "its " + std::string(suite::v2::policy(*objective).name) +
             " bound needs the ladder's top point";
    case suite::v2::PrimaryPoint::Goodput:
      return "its serving bound needs a point that breaks the latency objective";
    case suite::v2::PrimaryPoint::C1:
      break;
  }
  return "its c=1 point bounds it";
}

}  // namespace

std::string verdict_line(const VerdictFacts& f) {
  const std::string took = " in " + one_decimal(f.seconds) + " s";
  const std::string head = "[sweep] " + jsonval::escape_controls(f.recipe) + ": ";
  // A dominated run without a result has no pruning details to show and takes the plain form
  // further down.
  if (f.end.state == RunState::Dominated && f.result) {
    const auto* metrics = f.result->if_contains("metrics");
    const bj::object* pruned = nullptr;
    if (metrics != nullptr && metrics->is_object())
      if (const auto* p = metrics->get_object().if_contains("pruned"); p && p->is_object())
        pruned = &p->get_object();
    // Has to outlive `v`, which refers to it when the metrics carry no "pruned" object.
    const bj::object empty;
    const bj::object& v = pruned != nullptr ? *pruned : empty;
    const auto incumbent = number(v, "incumbent_benchmark_id");
    const auto* metric = v.if_contains("bar_metric");
    const std::string metric_text =
        metric != nullptr && metric->is_string() ? std::string(metric->get_string()) : "?";
    // Gives, for example, "[sweep] r1: dominated by benchmark 7 (itl_p50_ms at best 5.2 against a
    // bar of 4.8) in 60.0 s", to which the reason below is added.
    std::string line = head + "dominated by benchmark " +
                       (incumbent ? std::to_string(static_cast<long long>(*incumbent)) : "?") +
                       " (" + jsonval::escape_controls(metric_text) + " at best " +
                       one_decimal(number(v, "bound")) + " against a bar of " +
                       one_decimal(number(v, "bar_value")) + ")" + took;
    // Rungs left over show what the pruning saved. With none left, the run was measured to its
    // end, so the line tells why the bound came so late. If the rung is missing too, nothing is
    // added.
    if (!f.unclimbed.empty()) {
      line += "; ladder points not needed: " + rung_list(f.unclimbed);
    } else if (const auto last = number(v, "rung")) {
      line +=
          "; pruned only at its last point, c=" + std::to_string(static_cast<long long>(*last)) +
          ": " + why_late(*f.result);
    }
    return line;
  }
  std::string line = head + std::string(to_text(f.end.state));
  if (f.end.state == RunState::Ok && f.result) {
    const auto* columns = f.result->if_contains("columns");
    // A lambda called at once, so that each missing level can return "" early.
    const std::string objective = [&]() -> std::string {
      const auto* metrics = f.result->if_contains("metrics");
      if (metrics == nullptr || !metrics->is_object()) return "";
      const auto* o = metrics->get_object().if_contains("objective");
      return o != nullptr && o->is_string() ? std::string(o->get_string()) : "";
    }();
    if (const auto parsed = suite::v2::parse_objective(objective);
        parsed && columns != nullptr && columns->is_object()) {
      // The metric's name is shown even when its column is missing; the figure then reads "-".
      const std::string_view metric = suite::v2::bar_metric(*parsed);
      line += ", " + std::string(metric) + " " + one_decimal(number(columns->get_object(), metric));
    }
  }
  // The note is put in for every state that reaches this point, and the time closes the line.
  if (!f.end.note.empty()) line += " (" + jsonval::escape_controls(f.end.note) + ")";
  return line + took;
}

}  // namespace sweep

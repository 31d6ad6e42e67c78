/*
 * Words the progress of a run from the model its records are folded into. One function describes
 * the whole run so far, the other only the record that arrived last, which it finds as the last
 * point, the current phase or the result. It must therefore be called after the record is folded
 * in and before the next one is.
 */
#include "report/progress.hpp"

#include "jsonval/numeric.hpp"
#include "ladder/point.hpp"
#include "report/point_goodput.hpp"
#include "report/text_format.hpp"

namespace report {
namespace {

// Phases during which the harness measures points.
bool measures_points(std::string_view phase) {
  return phase == "ladder" || phase == "bisection" || phase == "rate" || phase == "repeats";
}

// A rate point's line: its offer and what came of it, and the client's own
// lateness, which says whether the figures are the engine's.
std::string rate_point_line(const RunModel& run) {
  const auto& p = run.points.back();
  const auto& s = p.summary;
  const auto* bound = s.if_contains("client_bound");
  // Only a JSON true sets the mark; a missing key or a value of another type leaves it off.
  const bool client_bound = bound != nullptr && bound->is_bool() && bound->get_bool();
  return "point " + std::to_string(run.points.size()) + " " + plain(p.phase) +
         " offered=" + format_number(p.offered_rps) + "/s" +
         " achieved=" + format_number(jsonval::num(s, "achieved_rps")) + "/s" +
         " peak_in_flight=" + std::to_string(p.concurrency) +
         " prompts=" + std::to_string(p.num_prompts) +
         " completed=" + format_number(jsonval::num(s, "completed")) +
         " ttft_p99_ms=" + format_number(jsonval::num(s, "p99_ttft_ms")) +
         " tpot_p99_ms=" + format_number(jsonval::num(s, "p99_tpot_ms")) +
         " lag_p99_ms=" + format_number(jsonval::num(s, "send_lag_p99_ms")) +
         (client_bound ? " CLIENT-BOUND" : "");
}

std::string stamp(double elapsed_s) { return "[" + format_elapsed(elapsed_s) + "] "; }

}  // namespace

// Once the result is in, it takes the place of the phase, so a finished run no longer claims to be
// measuring. With 3 points done in a measuring phase the line speaks of point 4; in other phases
// that part is left out.
std::string status_line(const RunModel& run, double elapsed_s) {
  const auto phase = current_phase(run);
  const auto done = run.points.size();
  std::string out;
  if (run.result) {
    out = "result " + plain(run.result->status);
  } else {
    out = "phase " + (phase.empty() ? std::string("-") : plain(phase));
    if (measures_points(phase)) out += " | measuring point " + std::to_string(done + 1);
  }
  out += " | " + std::to_string(done) + (done == 1 ? " point" : " points") + " done | " +
         format_elapsed(elapsed_s);
  return out;
}

// The kind must be that of the record just folded: Point reads the last point and Result
// dereferences the result, neither with a check of its own.
std::string record_line(const RunModel& run, LineKind kind, double elapsed_s) {
  switch (kind) {
    case LineKind::Phase:
      return stamp(elapsed_s) + "phase " + plain(current_phase(run));
    case LineKind::Point: {
      const auto& p = run.points.back();
      // Only rate points have an offered rate, and for them the concurrency is an outcome, shown
      // as peak_in_flight, not a setting.
      if (p.offered_rps) return stamp(elapsed_s) + rate_point_line(run);
      const auto& s = p.summary;
      return stamp(elapsed_s) + "point " + std::to_string(run.points.size()) + " " +
             plain(p.phase) + " c=" + std::to_string(p.concurrency) +
             " prompts=" + std::to_string(p.num_prompts) +
             " completed=" + format_number(jsonval::num(s, "completed")) +
             " out_tok/s=" + format_number(jsonval::num(s, "output_throughput")) +
             " ttft_p50_ms=" + format_number(jsonval::num(s, "median_ttft_ms")) +
             " tpot_p99_ms=" + format_number(jsonval::num(s, "p99_tpot_ms")) + " goodput=" +
             format_number(
                 ladder::counted_goodput(summary_goodput_facts(p.concurrency, p.num_prompts, s)));
    }
    case LineKind::Result:
      return stamp(elapsed_s) + "result " + plain(run.result->status) + " " +
             plain(run.result->bench_version);
    case LineKind::Blank:
    case LineKind::Skipped:
      break;
  }
  return {};
}

}  // namespace report

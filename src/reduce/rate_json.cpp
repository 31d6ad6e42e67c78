/*
 * Writes an open-loop run's points as JSON in two shapes: a flat summary for a single point's
 * record, and the load block with a fuller array of points for the metrics blob. Both shapes read
 * the same RatePoint and round the measured rates and send lags to three decimals, so the figures
 * agree between them.
 */
#include "reduce/rate_json.hpp"

#include "reduce/prefix_figures.hpp"

#include "jsonval/numeric.hpp"
#include "jsonval/or_null.hpp"
#include "rate/verdicts.hpp"
#include "reduce/columns.hpp"
#include "reduce/point_metrics_json.hpp"

namespace reduce {

namespace json = boost::json;
using jsonval::or_null;

namespace {

double r3(double x) { return jsonval::round_to(x, 3); }
boost::json::value r3(std::optional<double> x) {
  if (!x) return nullptr;
  return r3(*x);
}

std::string_view phase_name(records::RatePhase phase) {
  return phase == records::RatePhase::Repeat ? "repeat" : "rate";
}

}  // namespace

json::object rate_point_summary(const records::RatePoint& p) {
  const auto& m = p.point.metrics;
  // "completed" is cast to double here, while point_metrics_json passes the same count on without
  // a cast.
  json::object summary{{"median_ttft_ms", or_null(m.median_ttft_ms)},
                       {"p99_ttft_ms", or_null(m.p99_ttft_ms)},
                       {"p99_tpot_ms", or_null(m.p99_tpot_ms)},
                       {"output_throughput", or_null(m.output_throughput)},
                       {"request_goodput", or_null(m.request_goodput)},
                       {"completed", static_cast<double>(m.completed)},
                       {"avg_power_w", or_null(p.point.power.avg_w)},
                       {"bisection", p.point.bisection},
                       {"achieved_rps", r3(p.achieved_rps)},
                       {"sustained_rps", r3(p.sustained_rps)},
                       {"schedule_rps", r3(p.schedule_rps)},
                       {"send_lag_p50_ms", r3(p.send_lag.p50_ms)},
                       {"send_lag_p99_ms", r3(p.send_lag.p99_ms)},
                       {"send_lag_max_ms", r3(p.send_lag.max_ms)},
                       {"waited", p.waited},
                       {"client_bound", p.client_bound}};
  // Without prefix figures these keys are missing altogether; with them, the unknown ones are
  // null.
  if (p.point.prefix) add_prefix_summary(summary, *p.point.prefix);
  return summary;
}

json::object load_json(const job::Load& load, std::span<const records::RatePoint> points) {
  json::array rates;
  // Points offered at 2, 4 and 4 again as a repeat give [2, 4]. A bisection point in the Rate
  // phase is listed too, in its measured place.
  for (const auto& p : points)
    if (p.phase == records::RatePhase::Rate) rates.emplace_back(p.offered_rps);
  // For constant arrival the burstiness is null, whatever value the load block holds.
  const bool shaped = load.arrival != suite::v2::Arrival::Constant;
  return {{"arrival", suite::v2::to_string(load.arrival)},
          {"burstiness", shaped ? json::value(load.burstiness) : json::value(nullptr)},
          {"maxInFlight", load.max_in_flight},
          {"pointS", load.point_s},
          {"rates", std::move(rates)}};
}

json::array rate_points_json(std::span<const records::RatePoint> points) {
  json::array out;
  for (const auto& p : points) {
    // The verdict has three states: true, false, or empty when there is none. It must be tested
    // for presence before it is read, or an empty verdict would be mistaken for a result.
    const auto holds = rate::slo_holds(p);
    // The offered rate is written unrounded, unlike the measured rates beside it. "peak_in_flight"
    // comes from the point's `concurrency` field, which ladder_json writes as "concurrency".
    out.push_back(json::object{{"phase", phase_name(p.phase)},
                               {"bisection", p.point.bisection},
                               {"offered_rps", p.offered_rps},
                               {"achieved_rps", r3(p.achieved_rps)},
                               {"sustained_rps", r3(p.sustained_rps)},
                               {"schedule_rps", r3(p.schedule_rps)},
                               {"peak_in_flight", p.point.concurrency},
                               {"num_prompts", p.point.num_prompts},
                               {"power", power_json(p.point.power)},
                               {"result", point_metrics_json(p.point.metrics)},
                               {"send_lag_ms", json::object{{"p50", r3(p.send_lag.p50_ms)},
                                                            {"p99", r3(p.send_lag.p99_ms)},
                                                            {"max", r3(p.send_lag.max_ms)}}},
                               {"waited", p.waited},
                               {"client_bound", p.client_bound},
                               {"slo_holds", holds ? json::value(*holds) : json::value(nullptr)}});
  }
  return out;
}

}  // namespace reduce

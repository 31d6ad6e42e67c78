/*
 * Loads the engine by a schedule of send instants instead of a fixed concurrency. A loop asks for
 * the next step, which comes from a list of rates, a search over the results so far or the single
 * pace of a trace, then measures it as an Offer and stores the point in a RateRun. The number of
 * stored points selects the next listed rate and the schedule, so each point must be stored before
 * the next step is asked for. Full-ladder objectives then repeat the decisive rate, unless a trace
 * is played, and run the capacity phase before the result record is written.
 */
#include "phases/rate_ladder.hpp"

#include <algorithm>
#include <vector>

#include "generator/rate_runner.hpp"
#include "generator/session_runner.hpp"
#include "generator/trace_requests.hpp"
#include "jsonval/json_text.hpp"
#include "jsonval/numeric.hpp"
#include "ladder/point.hpp"
#include "phases/capacity_phase.hpp"
#include "phases/ladder_climb.hpp"
#include "phases/point_measurement.hpp"
#include "phases/result_record.hpp"
#include "protocol/diagnostic_line.hpp"
#include "protocol/figures_file.hpp"
#include "rate/pruning.hpp"
#include "rate/schedule.hpp"
#include "rate/search.hpp"
#include "rate/summary.hpp"
#include "rate/verdicts.hpp"
#include "reduce/figures_json.hpp"
#include "reduce/prefix_figures.hpp"
#include "reduce/rate_json.hpp"
#include "workload/trace.hpp"

namespace phases {
namespace {

namespace v2 = suite::v2;
using records::RatePhase;
using records::RatePoint;

std::string number_text(double x) {
  std::string out;
  jsonval::append_real(out, jsonval::round_to(x, 3));
  return out;
}

records::SendLag send_lag(const std::vector<double>& lags_ms) {
  records::SendLag lag;
  // Without lags there are no percentiles, and the record keeps its default values.
  if (lags_ms.empty()) return lag;
  lag.p50_ms = jsonval::percentile(lags_ms, 50).value_or(0);
  lag.p99_ms = jsonval::percentile(lags_ms, 99).value_or(0);
  for (double x : lags_ms) lag.max_ms = std::max(lag.max_ms, x);
  return lag;
}

// What one open-loop point sends, and when.
struct Offer {
  double rate = 0;              // requests per second offered
  std::vector<double> offsets;  // request i's instant, in seconds from the start
  std::uint32_t max_in_flight = 0;
  const generator::OpenLoopRequests* requests = nullptr;  // null: the corpus's prompts
};

// The offers of a run: the load's schedules, or the replayed trace.
class Offers {
 public:
  // The requests are built once, and only for a trace, so `at` may dereference them whenever
  // `trace_block()` is not null. The context is held by reference and must outlive this object.
  explicit Offers(const RunContext& ctx) : ctx_(ctx) {
    if (const auto* t = trace_block())
      trace_requests_.emplace(*ctx.workload.trace, t->block_tokens);
  }

  const job::Trace* trace_block() const { return ctx_.workload.trace_block(); }

  Offer at(double rate, std::uint32_t schedule_index) const {
    if (const auto* t = trace_block()) {
      // The trace and its speed alone set the instants: `rate` is only carried along and
      // `schedule_index` is unused. The offer points into this object and must not outlive it.
      Offer offer{rate, workload::trace_offsets_s(*ctx_.workload.trace, t->speed), t->max_in_flight,
                  &*trace_requests_};
      return offer;
    }
    // Without a trace there must be a load; `run_phases` comes here only when the job has one of
    // the two.
    const job::Load& load = *ctx_.job.load;
    const std::uint32_t count = job::requests_per_point(load, rate);
    return {rate,
            rate::schedule_offsets(load.arrival, load.burstiness, rate, schedule_index, count),
            load.max_in_flight, nullptr};
  }

  // The trace's mean rate over its span.
  double trace_rate() const {
    // There is one gap fewer than there are requests: 11 requests over 5 seconds give 10 / 5 = 2
    // per second. With no span, as for a single request, the count itself serves as the rate. The
    // trace must hold at least one request, since front and back are read unchecked.
    const auto offsets = workload::trace_offsets_s(*ctx_.workload.trace, trace_block()->speed);
    const double span = offsets.back() - offsets.front();
    return span > 0 ? static_cast<double>(offsets.size() - 1) / span
                    : static_cast<double>(offsets.size());
  }

 private:
  const RunContext& ctx_;
  std::optional<generator::TraceRequests> trace_requests_;
};

// Conversations that got their first answer, as the rate counts them.
std::uint32_t completed_first_turns(std::span<const generator::RequestSample> samples) {
  return static_cast<std::uint32_t>(
      std::ranges::count_if(samples, [](const auto& s) { return s.turn == 0 && s.completed; }));
}

// What the run gathers. The ladder's points come first in the order measured, and repeats are
// appended after them.
struct RateRun {
  std::vector<RatePoint> points;
  records::RunMeasures measures;
  std::optional<std::string_view> truncated;
};

boost::asio::awaitable<RatePoint> measure_rate_point(const RunContext& ctx, const Offers& offers,
                                                     double rate, std::uint32_t schedule_index,
                                                     bool bisection, RatePhase phase) {
  const Offer offer = offers.at(rate, schedule_index);
  const auto& offsets = offer.offsets;
  // One offset is one request or, under sessions, one conversation started; that is why this count
  // also advances `sessions_started` below.
  const auto count = static_cast<std::uint32_t>(offsets.size());

  power::Clock::time_point t0, t1;
  // Kept outside the lambda because only a PointRun comes back through the engine's bracket: lags,
  // wall time and first-token times are read from here afterwards.
  generator::RateRun measured;
  const auto* sessions = ctx.workload.sessions_block();
  auto timed_point = [&]() -> boost::asio::awaitable<generator::PointRun> {
    t0 = power::Clock::now();
    // Two statements: g++ 12 destroys a co_await's result twice inside `?:`.
    if (sessions)
      measured = co_await generator::run_session_rate_point(
          ctx.client,
          {ctx.corpus, *sessions, ctx.workload.system_prompts, ctx.job.base_url, ctx.job.model,
           ctx.notes.sessions_started},
          offsets, offer.max_in_flight);
    else
      measured = co_await generator::run_rate_point(ctx.client, ctx.corpus, ctx.job.base_url,
                                                    ctx.job.model, offsets, offer.max_in_flight,
                                                    offer.requests);
    t1 = power::Clock::now();
    // The samples are moved out, so the code below must read them from `seen`; the metrics are
    // copied and stay usable in `measured`.
    co_return generator::PointRun{measured.metrics, std::move(measured.samples)};
  };
  auto seen = co_await ctx.notes.engine.around(ctx.page_reader, ctx.job.base_url, ctx.job.model,
                                               timed_point());

  RatePoint p;
  p.point.power = ctx.monitor.power_between(t0, t1);
  p.point.metrics = measured.metrics;
  // Nothing fixes the concurrency of an open-loop point, so the peak reached stands in its place.
  p.point.concurrency = measured.peak_in_flight;
  // Under sessions the rate starts conversations: the point sent their turns.
  p.point.num_prompts = sessions ? measured.metrics.num_prompts : count;
  p.point.bisection = bisection;
  p.offered_rps = rate;
  // Conversations last past the schedule by their later turns: their rate
  // is that of the first answers, up to the last of them.
  double first_answers_s = 1e-9;
  // Three first answers, the last at 10 s, give 3 / 10 = 0.3 conversations per second. The tiny
  // starting value keeps the divisor above zero when no first token arrived.
  for (double s : measured.first_token_s) first_answers_s = std::max(first_answers_s, s);
  p.achieved_rps = sessions
                       ? static_cast<double>(completed_first_turns(seen.samples)) / first_answers_s
                       : static_cast<double>(measured.metrics.completed) / measured.wall_seconds;
  // This moves the first-token times away, so it has to follow the loop above that reads them.
  p.sustained_rps = rate::middle_pace(std::move(measured.first_token_s));
  // The planned instants go through the same function as the measured ones, which makes the two
  // paces comparable.
  p.schedule_rps = rate::middle_pace(offsets);
  p.send_lag = send_lag(measured.send_lag_ms);
  p.waited = measured.waited;
  // Strictly above: a p99 lag exactly at the limit does not mark the point.
  p.client_bound = p.send_lag.p99_ms > rate::client_bound_lag_ms;
  // CPU time over wall time, so 3 CPU seconds in 2 seconds of wall time read as 150 percent.
  p.client_cpu_percent = 100.0 * measured.cpu_seconds / measured.wall_seconds;
  p.phase = phase;
  p.schedule_index = schedule_index;
  if (ctx.workload.block)
    p.point.prefix = reduce::prefix_figures(seen.samples, sessions != nullptr);
  // Each point has conversations of its own (see measure_point).
  if (sessions) ctx.notes.sessions_started += count;

  tell_about_the_point(ctx, p.point.concurrency, bisection, seen.samples);
  ctx.notes.engine.note_point(p.point.concurrency, seen);
  // A client-bound point is still returned and kept; the figure and the line below only qualify
  // it.
  if (p.client_bound && protocol::figures_wanted()) {
    auto caveat = reduce::caveat_figure(reduce::Caveat::client_bound, p.point.concurrency);
    caveat["offered_rps"] = rate;
    protocol::write_figure(caveat);
  }
  if (p.client_bound)
    // Under sessions the rate starts conversations, and the lag is their first turns'.
    protocol::write_diagnostic(
        "[bench] rate " + number_text(rate) + (sessions ? " conversations/s" : " req/s") +
        ": p99 send lag " + number_text(p.send_lag.p99_ms) + " ms above " +
        number_text(rate::client_bound_lag_ms) + " ms (client CPU " +
        number_text(p.client_cpu_percent) + " %): the harness, not the engine, was the limit");
  co_return p;
}

void emit_rate_point(const RunContext& ctx, const RatePoint& p, bool trace) {
  boost::json::object record;
  record["concurrency"] = p.point.concurrency;
  record["event"] = "point";
  record["num_prompts"] = p.point.num_prompts;
  record["offered_rps"] = p.offered_rps;
  // A repeat is tested for first. Bisection points are measured under the Rate phase, so they
  // appear as "rate" and are told apart by their flag.
  record["phase"] = p.phase == RatePhase::Repeat ? "repeat" : trace ? "trace" : "rate";
  record["summary"] = reduce::rate_point_summary(p);
  ctx.emitter.write_line(record);
  ctx.notes.engine.tell_point();
}

// Whether an "auto" search counts the point as passing: the objective holds
// for serving; for the others, the engine keeps up with the offer.
bool passes(const RatePoint& p, std::optional<v2::Objective> objective) {
  // A job without an objective compares unequal here and is judged by whether the engine follows
  // the offer.
  if (objective == v2::Objective::Serving) return rate::slo_holds(p) == true;
  return rate::follows_offer(p);
}

// The highest rate "auto" may offer: a point's samples stay within the
// per-point request bound.
double auto_rate_cap(const job::Load& load) { return job::max_requests_per_point / load.point_s; }

struct Step {
  double rate = 0;
  bool bisection = false;
};

std::optional<Step> next_step(const RunContext& ctx, const RateRun& run, double start_rate) {
  const auto& load = *ctx.job.load;
  if (load.rates) {
    // With three listed rates and two points stored, the next is the one at index 2. A point that
    // completes nothing is not stored, but it also ends the loop, so no list entry is retried.
    if (run.points.size() >= load.rates->size()) return std::nullopt;
    return Step{(*load.rates)[run.points.size()], false};
  }
  // The search is handed the whole history at each step, so no search state has to be kept between
  // points.
  std::vector<rate::Measured> measured;
  for (const auto& p : run.points)
    measured.push_back({p.offered_rps, passes(p, ctx.job.objective)});
  const auto next = rate::next_auto_rate(start_rate, measured, auto_rate_cap(load));
  if (!next) return std::nullopt;
  return Step{next->rate, next->bisection};
}

boost::asio::awaitable<void> repeat_decisive_rate(const RunContext& ctx, const Offers& offers,
                                                  RateRun& run) {
  const auto objective = run.measures.objective;
  if (!objective) co_return;
  const auto decisive = rate::decisive_point(run.points, objective);
  if (!decisive) co_return;
  // A copy, not a reference: the push_back in the loop below may reallocate `run.points`.
  const RatePoint seed = run.points[*decisive];

  ctx.emitter.phase("repeats");
  std::vector<double> values;
  // The ladder's own measurement counts as the first value; one that lacks the metric is left out.
  if (auto v = ladder::primary_metric_value(*objective, seed.point.metrics, seed.point.power.avg_w))
    values.push_back(*v);
  // Starts at 1 because the seed is the first of the repeats: a setting of 3 would measure two
  // more points.
  for (std::uint32_t i = 1; i < v2::bench_repeats; ++i) {
    // The same schedule again: the repeats measure the engine, not the draw.
    auto p = co_await measure_rate_point(ctx, offers, seed.offered_rps, seed.schedule_index, false,
                                         RatePhase::Repeat);
    emit_rate_point(ctx, p, false);
    if (auto v = ladder::primary_metric_value(*objective, p.point.metrics, p.point.power.avg_w))
      values.push_back(*v);
    run.points.push_back(std::move(p));
  }
  // A single value shows no spread, so the repeats stay unset unless at least two were obtained.
  if (values.size() >= 2) run.measures.repeats = std::move(values);
}

}  // namespace

boost::asio::awaitable<error::Result<void>> run_rate_ladder(
    const RunContext& ctx, const std::optional<records::ProbeReport>& probe) {
  // Lives until the run ends, since the offers of a trace borrow its requests.
  const Offers offers(ctx);
  const bool trace = offers.trace_block() != nullptr;
  ctx.emitter.phase(trace ? "trace" : "rate");
  RateRun run;
  run.measures.objective = ctx.job.objective;
  // Only the auto search uses this rate. Without a probe both times are passed as absent.
  const double start_rate = rate::auto_start_rate(rate::single_stream_seconds(
      probe ? probe->ttft_ms : std::nullopt, probe ? probe->mean_itl_ms : std::nullopt,
      ctx.corpus.mean_output_len()));

  // A trace is one point at its own pace.
  const auto step_after = [&]() -> std::optional<Step> {
    // The first call gives the trace's single step; once its point is stored, the next call ends
    // the loop.
    if (trace)
      return run.points.empty() ? std::optional<Step>(Step{offers.trace_rate(), false})
                                : std::nullopt;
    return next_step(ctx, run, start_rate);
  };
  while (auto step = step_after()) {
    // Each rung gets its own schedule index, which a repeat later reuses from its seed.
    const auto index = static_cast<std::uint32_t>(run.points.size());
    auto p = co_await measure_rate_point(ctx, offers, step->rate, index, step->bisection,
                                         RatePhase::Rate);
    // Checked before the point is written or stored, so a dead point appears only among the failed
    // ones. It is an error for the first point; later it merely cuts the ladder short.
    if (p.point.metrics.completed == 0) {
      run.measures.failed_points.push_back({p.point.concurrency, p.point.num_prompts, false});
      if (run.points.empty()) co_return std::unexpected(first_point_failed());
      run.truncated = "engine_failed";
      break;
    }
    emit_rate_point(ctx, p, trace);
    run.points.push_back(std::move(p));
    // A lone trace point skips pruning, and the loop then ends at its condition.
    if (trace) continue;
    // A verdict finishes the run successfully with a dominated record, without repeats or a
    // capacity phase.
    if (auto verdict = rate::rate_pruning_check(ctx.job, run.points)) {
      emit_rate_result(ctx, probe, run.points, run.measures, status_dominated, status_dominated,
                       verdict);
      ctx.notes.engine.tell_run(rate::ladder_points(run.points), run.measures);
      co_return error::Result<void>{};
    }
  }

  if (v2::climbs_full_ladder(ctx.job.objective)) {
    // A trace played again would meet the engine's cache as its first
    // playing left it: the repeats would measure another workload.
    if (!trace) co_await repeat_decisive_rate(ctx, offers, run);
    run.measures.capacity = co_await run_capacity_phase(ctx);
  }
  // The points now include any repeats, so the record and the engine's account below see them too.
  // `truncated` is set only when a later point completed nothing.
  emit_rate_result(ctx, probe, run.points, run.measures, run.truncated, status_ok, std::nullopt);
  ctx.notes.engine.tell_run(rate::ladder_points(run.points), run.measures);
  co_return error::Result<void>{};
}

}  // namespace phases

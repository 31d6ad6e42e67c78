/*
 * Turns one concurrency level into a LadderPoint: it picks the session or the prompt runner, times
 * the load alone for the power window, and hands the samples to the notices written for the user.
 * The notes in the run context are shared between points and hold told-once flags, the latest
 * engine stop and the number of conversations used, so points have to be measured one after
 * another. The rate ladder sends its own points through the same notices.
 */
#include "phases/point_measurement.hpp"

#include <algorithm>

#include "generator/point_runner.hpp"
#include "generator/session_runner.hpp"
#include "http/api_key.hpp"
#include "jsonval/numeric.hpp"
#include "jsonval/or_null.hpp"
#include "ladder/point.hpp"
#include "protocol/diagnostic_line.hpp"
#include "protocol/figures_file.hpp"
#include "reduce/failure_account.hpp"
#include "reduce/figures_json.hpp"
#include "reduce/prefix_figures.hpp"
#include "reduce/prompt_truncation.hpp"

namespace phases {

// Failed requests are counted in the metrics; the user is told why here.
void tell_about_the_point(const RunContext& ctx, std::uint32_t concurrency, bool bisection,
                          std::span<const generator::RequestSample> samples) {
  if (auto line = reduce::point_failure_line(concurrency, samples))
    protocol::write_diagnostic(*line);
  // Asked once for the three figures below; the plain diagnostics are written whatever the answer.
  const bool figures = protocol::figures_wanted();
  if (figures)
    if (auto figure = reduce::failures_figure(concurrency, samples))
      protocol::write_figure(*figure);
  if (reduce::engine_stopped_answering(samples)) {
    if (figures)
      protocol::write_figure(
          reduce::caveat_figure(reduce::Caveat::engine_stopped_answering, concurrency));
    // Noted even when no figures are wanted, since the end of the run reads it. A later stop
    // replaces an earlier one. With 64 samples of which 60 completed, it holds 4 failed and 64
    // sent.
    ctx.notes.engine_stopped =
        EngineStop{concurrency, bisection,
                   static_cast<std::size_t>(std::ranges::count_if(
                       samples, [](const generator::RequestSample& s) { return !s.completed; })),
                   samples.size()};
  }
  tell_about_the_api_key(ctx.notes, samples);
  // Runs with a workload block start with this flag set, so they never reach the truncation check.
  if (ctx.notes.prompt_truncation_told) return;
  if (auto line = reduce::prompt_truncation_line(samples, ctx.notes.expected_prompt_tokens,
                                                 ctx.notes.engine.point_prompt_tokens())) {
    protocol::write_diagnostic(*line);
    if (figures)
      protocol::write_figure(reduce::caveat_figure(reduce::Caveat::prompts_truncated, concurrency));
    ctx.notes.prompt_truncation_told = true;
  }
}

void tell_about_the_api_key(RunNotes& notes, std::span<const records::RequestSample> samples) {
  if (notes.api_key_told) return;
  // The flag is set only once a hint was written: a warm-up without a refusal leaves the hint
  // available to later points.
  if (auto line = reduce::api_key_hint(samples, http::api_key().has_value())) {
    protocol::write_diagnostic(*line);
    notes.api_key_told = true;
  }
}

boost::asio::awaitable<records::LadderPoint> measure_point(const RunContext& ctx,
                                                           std::uint32_t concurrency,
                                                           std::uint32_t prompts, bool bisection) {
  // The power window is the point's own, without the engine's page reads
  // around it: an idle engine there would pull the point's watts down.
  power::Clock::time_point t0, t1;
  // Null unless the workload has conversations; it decides both the runner and whether the
  // conversation counter advances.
  const auto* sessions = ctx.workload.sessions_block();
  // The coroutine reads its captures through the lambda object, so the lambda is a named local
  // that outlives the await below.
  auto timed_point = [&]() -> boost::asio::awaitable<generator::PointRun> {
    t0 = power::Clock::now();
    // Two statements: g++ 12 destroys a co_await's result twice inside `?:`.
    generator::PointRun run;
    if (sessions)
      run = co_await generator::run_session_point(
          ctx.client,
          {ctx.corpus, *sessions, ctx.workload.system_prompts, ctx.job.base_url, ctx.job.model,
           ctx.notes.sessions_started},
          concurrency);
    else
      run = co_await generator::run_point(ctx.client, ctx.corpus, ctx.job.base_url, ctx.job.model,
                                          concurrency, prompts);
    t1 = power::Clock::now();
    co_return run;
  };
  // An asio coroutine starts suspended, so `timed_point()` only creates it here: the first clock
  // reading is taken when it is awaited, not at this call.
  auto run = co_await ctx.notes.engine.around(ctx.page_reader, ctx.job.base_url, ctx.job.model,
                                              timed_point());
  records::LadderPoint point;
  // Valid only after the await, when both clock readings have been taken.
  point.power = ctx.monitor.power_between(t0, t1);
  tell_about_the_point(ctx, concurrency, bisection, run.samples);
  ctx.notes.engine.note_point(concurrency, run);
  point.metrics = run.metrics;
  point.concurrency = concurrency;
  // The session runner is never given `prompts`, so under a workload the number comes from what
  // the run counted.
  point.num_prompts = ctx.workload.block ? run.metrics.num_prompts : prompts;
  point.bisection = bisection;
  if (ctx.workload.block) point.prefix = reduce::prefix_figures(run.samples, true);
  // Each point has conversations of its own: one that met the last point's
  // again would find its whole history in the engine's cache.
  if (sessions) ctx.notes.sessions_started += sessions->sessions;
  co_return point;
}

boost::json::object point_summary(const records::LadderPoint& point) {
  using jsonval::or_null;
  // Absent metrics stay in the summary as null, so the set of base keys is the same for each
  // point.
  const auto& m = point.metrics;
  boost::json::object summary{{"median_ttft_ms", or_null(m.median_ttft_ms)},
                              {"p99_tpot_ms", or_null(m.p99_tpot_ms)},
                              {"output_throughput", or_null(m.output_throughput)},
                              {"request_goodput", or_null(m.request_goodput)},
                              // A number, not an integer, in the point record.
                              {"completed", static_cast<double>(m.completed)},
                              {"avg_power_w", or_null(point.power.avg_w)},
                              {"bisection", point.bisection}};
  // `measure_point` fills in the prefix only under a workload block; other points keep the seven
  // keys above.
  if (point.prefix) reduce::add_prefix_summary(summary, *point.prefix);
  return summary;
}

void emit_point(const protocol::Emitter& emitter, std::string_view phase,
                const records::LadderPoint& point) {
  emitter.point(phase, point.concurrency, point.num_prompts, point_summary(point));
}

void emit_point(const RunContext& ctx, std::string_view phase, const records::LadderPoint& point) {
  emit_point(ctx.emitter, phase, point);
  ctx.notes.engine.tell_point();
}

std::optional<double> throughput_at(std::span<const records::LadderPoint> points,
                                    std::uint32_t concurrency) {
  // The first match wins, so a later point at the same concurrency does not change the answer. An
  // empty result means either that no point matches or that the match has no throughput.
  for (const auto& p : points)
    if (p.concurrency == concurrency) return ladder::point_throughput(p.metrics);
  return std::nullopt;
}

bool completed_any(const records::LadderPoint& point) { return point.metrics.completed > 0; }

}  // namespace phases

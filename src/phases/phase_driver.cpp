/*
 * Takes a benchmark from warm-up to its result record. `run` builds the shared context and
 * brackets the phases with the power monitor, while `run_phases` passes through the warm-up and
 * the probe, either of which can end the run before a ladder point is measured. After that the
 * rate ladder finishes the run by itself, or the concurrency climb fills a LadderState that the
 * later phases extend and the final record reports.
 */
#include "phases/phase_driver.hpp"

#include <algorithm>
#include <span>

#include "generator/point_runner.hpp"
#include "generator/probe.hpp"
#include "jsonval/json_text.hpp"
#include "ladder/disqualification.hpp"
#include "ladder/point.hpp"
#include "ladder/pruning.hpp"
#include "ladder/search.hpp"
#include "phases/capacity_phase.hpp"
#include "phases/ladder_climb.hpp"
#include "phases/ladder_state.hpp"
#include "phases/model_check.hpp"
#include "phases/point_measurement.hpp"
#include "phases/rate_ladder.hpp"
#include "phases/refinement.hpp"
#include "phases/result_record.hpp"
#include "protocol/diagnostic_line.hpp"
#include "protocol/figures_file.hpp"
#include "reduce/failure_account.hpp"
#include "reduce/figures_json.hpp"
#include "reduce/prompt_truncation.hpp"

namespace phases {
namespace {

constexpr std::uint32_t warmup_requests = 5;
// Every warm-up request failed before a connection could carry it: the
// ladder would fail the same way, minutes later.
bool unreachable(std::span<const generator::RequestSample> warmup) {
  // all_of is true for an empty span, so an empty warm-up has to be ruled out first.
  return !warmup.empty() && std::ranges::all_of(warmup, reduce::failed_before_connection);
}

}  // namespace

boost::asio::awaitable<error::Result<void>> run_phases(const RunContext& ctx) {
  const auto& job = ctx.job;
  ctx.emitter.phase("warmup");
  co_await check_model_listed(ctx);
  const auto warmup =
      co_await generator::warmup(ctx.client, ctx.corpus, job.base_url, job.model, warmup_requests);
  // Before the probe, whose refusal would end the run with the engine's words alone.
  tell_about_the_api_key(ctx.notes, warmup);
  if (unreachable(warmup)) {
    const bool no_handshake = std::ranges::any_of(warmup, generator::handshake_timed_out);
    protocol::write_diagnostic(
        "[bench] the engine cannot be reached: every warm-up request failed: " +
        reduce::describe_failures(warmup) +
        (no_handshake ? "; the server may speak plain http on this port" : ""));
    // The same error as for a first rung that completes nothing, so callers handle one failure for
    // both.
    co_return std::unexpected(first_point_failed());
  }

  ctx.emitter.phase("probe");
  auto probed = co_await generator::run_probe(ctx.client, job.base_url, job.model, ctx.corpus,
                                              suite::v2::disqualification_caps(job.profile).ttft_ms,
                                              generator::probe_max_tokens);
  // There are two layers: an error ends the run without a result record, while a success may still
  // hold no report.
  if (!probed) co_return std::unexpected(std::move(probed.error()));
  // Absent when the probe measured nothing (run_probe has said why): that is
  // no verdict on the recipe, so the ladder starts without one.
  const std::optional<records::ProbeReport> probe = *probed;

  // Both exits below write a record without points or measures and return success: a disqualified
  // recipe is an outcome of the run, not an error.
  const records::RunMeasures no_measures;
  if (probe && probe->vision_unavailable) {
    emit_result(ctx, probe, {}, no_measures, std::nullopt, status_disqualified,
                vision_unavailable_reason);
    co_return error::Result<void>{};
  }
  if (auto reason = ladder::check_disqualification(job.profile, probe)) {
    // Escaped for the diagnostic line only; the result record gets the reason unchanged.
    protocol::write_diagnostic("[bench] recipe disqualified: " + jsonval::escape_controls(*reason));
    emit_result(ctx, probe, {}, no_measures, std::nullopt, status_disqualified, *reason);
    co_return error::Result<void>{};
  }

  // The rate ladder writes its own result record, so nothing below may run after it.
  if (job.load || ctx.workload.trace_block()) co_return co_await run_rate_ladder(ctx, probe);

  ctx.emitter.phase("ladder");
  LadderState state;
  state.request_seconds = ladder::estimate_request_seconds(job.profile, probe);
  state.prompt_cap = static_cast<std::uint32_t>(ctx.corpus.sessions.size());
  state.measures.objective = job.objective;

  // Both callbacks are temporaries that live until this co_await completes, which lets the climb
  // take them by reference.
  auto end = co_await climb_ladder(
      job, state,
      [&ctx](std::uint32_t c, std::uint32_t prompts) {
        return measure_point(ctx, c, prompts, false);
      },
      [&ctx](const records::LadderPoint& point) { emit_point(ctx, "ladder", point); });
  if (!end) co_return std::unexpected(std::move(end.error()));
  // A dominated run skips bisection, repeats and capacity, yet counts as a success with its own
  // kind of record.
  if (end->dominated) {
    emit_dominated(ctx, probe, state.points, state.measures, *end->dominated);
    ctx.notes.engine.tell_run(state.points, state.measures);
    co_return error::Result<void>{};
  }

  // A climb that stopped early comes through here too, because truncation is a note in `state` and
  // not an error.
  if (suite::v2::climbs_full_ladder(job.objective)) {
    co_await run_bisection(ctx, state);
    co_await run_repeats(ctx, state);
    state.measures.capacity = co_await run_capacity_phase(ctx);
  }
  if (auto line = stopped_engine_headline_line(state.points, ctx.notes.engine_stopped)) {
    protocol::write_diagnostic(*line);
    if (protocol::figures_wanted()) {
      // The dereference relies on a headline line being returned only when an engine stop was
      // noted.
      const auto& stop = *ctx.notes.engine_stopped;
      auto caveat =
          reduce::caveat_figure(reduce::Caveat::headline_from_stopped_engine, stop.concurrency);
      caveat["failed"] = stop.failed;
      caveat["sent"] = stop.sent;
      protocol::write_figure(caveat);
    }
  }
  emit_result(ctx, probe, state.points, state.measures, state.truncated, status_ok, std::nullopt);
  ctx.notes.engine.tell_run(state.points, state.measures);
  co_return error::Result<void>{};
}

boost::asio::awaitable<error::Result<void>> run(const job::Job& job, const corpus::Corpus& corpus,
                                                std::shared_ptr<const power::GpuSampler> sampler,
                                                const protocol::Emitter& emitter,
                                                http::HttpClient& client, const SideLoops& side,
                                                const workload::Prepared& workload) {
  auto monitor = power::RunMonitor::start(side.gpu_sampling, std::move(sampler));
  // The phases change these notes through a const context, so told-once flags and counters set in
  // one phase are seen by the next.
  RunNotes notes;
  notes.expected_prompt_tokens =
      reduce::expected_prompt_tokens(job.profile, corpus.mean_prompt_bytes());
  // A workload's prompts are its own: the suite's expected prompt length
  // says nothing of them.
  notes.prompt_truncation_told = workload.block.has_value();
  if (workload.block) notes.engine.tell_hit_rate_finely();
  const RunContext ctx{job, corpus, monitor, emitter, client, side.page_reader, notes, workload};
  // Errors come back as values, so the outcome can be held while the monitor stops and then
  // returned either way.
  auto outcome = co_await run_phases(ctx);
  co_await monitor.stop();
  co_return outcome;
}

}  // namespace phases

/*
 * Turns the measurements of a run into its result record and hands that to the emitter. The three
 * public functions differ in which arguments they fix, and each ends in write_result. There the
 * environment evidence comes first, since the warnings are decided from it and the quality from
 * both; the summary, the blob and the columns follow. A load or a trace in the context makes the
 * run open loop, which puts rate points in place of ladder points and adds two columns.
 */
#include "phases/result_record.hpp"

#include "env_validity/env_evidence.hpp"
#include "env_validity/env_warnings.hpp"
#include "jsonval/or_null.hpp"
#include "ladder/summary.hpp"
#include "rate/summary.hpp"
#include "reduce/columns.hpp"
#include "reduce/metrics_blob.hpp"

namespace phases {
namespace {

// A run under a load reports its rate points: no ladder, the two rate
// columns, and the load in the blob and the bench version.
void write_result(const RunContext& ctx, const std::optional<records::ProbeReport>& probe,
                  std::span<const records::LadderPoint> points,
                  std::span<const records::RatePoint> rate_points,
                  const records::RunMeasures& measures, std::optional<std::string_view> truncated,
                  std::string_view status, std::optional<std::string_view> disqualified_reason,
                  const std::optional<records::PruneVerdict>& verdict) {
  // Read once, so that the summary and the blob carry the same peak even if sampling is still
  // going on.
  const auto vram = ctx.monitor.vram_peak_gb();
  const auto& load = ctx.job.load;
  const job::Trace* trace = ctx.workload.trace_block();
  // Open loop: a load's rate points, or a trace's one point.
  const bool open_loop = load || trace;
  // Rate points are converted to ladder points so that the environment checks take both kinds of
  // run through one path.
  const std::vector<records::LadderPoint> rate_ladder =
      open_loop ? rate::ladder_points(rate_points) : std::vector<records::LadderPoint>{};
  const auto evidence =
      env_validity::env_evidence(ctx.job, ctx.monitor, open_loop ? rate_ladder : points);
  const auto warnings = env_validity::decide_env_warnings(evidence);
  const auto quality = env_validity::summarize_env_warnings(evidence, warnings);
  const auto summary = open_loop ? rate::summarize_rates(rate_points, measures, vram)
                                 : ladder::summarize_ladder(points, measures, vram);
  // Declared out here because the blob input below takes a pointer to it; inside the branch it
  // would be gone by then.
  std::optional<reduce::RateBlob> rate_blob;
  if (open_loop)
    rate_blob.emplace(reduce::RateBlob{
        .load = load ? &*load : nullptr,
        .points = rate_points,
        .trace = trace,
        .trace_requests = trace ? ctx.workload.trace->requests.size() : 0,
        .trace_sha256 = trace ? std::string_view(ctx.workload.trace->sha256) : std::string_view(),
    });
  // Optional parts go in as pointers, null meaning absent. What they point to lives in this
  // function or its caller, so it outlasts the call.
  auto metrics = reduce::build_metrics_blob({
      .vram_peak_gb = vram,
      .env_quality = &quality,
      .points = points,
      .env_warnings = warnings,
      .measures = measures,
      .probe = probe ? &*probe : nullptr,
      .truncated = truncated,
      .disqualified_reason = disqualified_reason,
      .pruned = verdict ? &*verdict : nullptr,
      .max_parallel = ctx.job.max_parallel,
      .output_len_policy = ctx.corpus.sampled ? "sampled" : "fixed",
      .profile = ctx.job.profile,
      .rate = rate_blob ? &*rate_blob : nullptr,
  });
  auto columns = reduce::columns_json(summary, verdict);
  // A closed-loop record leaves here, before the two rate columns are set, and keeps the plain
  // corpus version.
  if (!open_loop) {
    ctx.emitter.result(status, ctx.corpus.version, std::move(columns), std::move(metrics));
    return;
  }
  const auto rate_columns = rate::rate_columns(rate_points);
  columns["max_rate_slo_rps"] = jsonval::or_null(rate_columns.max_rate_slo_rps);
  columns["saturation_rps"] = jsonval::or_null(rate_columns.saturation_rps);
  // Only a load changes the bench version; a trace run has the rate columns but reports the corpus
  // version as it is.
  ctx.emitter.result(status,
                     load ? rate::bench_version(ctx.corpus.version, *load) : ctx.corpus.version,
                     std::move(columns), std::move(metrics));
}

}  // namespace

// For runs with neither load nor trace: write_result chooses by the context, not by its caller, so
// an open-loop run sent through here would be summarized from an empty list of rate points.
void emit_result(const RunContext& ctx, const std::optional<records::ProbeReport>& probe,
                 std::span<const records::LadderPoint> points, const records::RunMeasures& measures,
                 std::optional<std::string_view> truncated, std::string_view status,
                 std::optional<std::string_view> disqualified_reason) {
  write_result(ctx, probe, points, {}, measures, truncated, status, disqualified_reason,
               std::nullopt);
}

void emit_dominated(const RunContext& ctx, const std::optional<records::ProbeReport>& probe,
                    std::span<const records::LadderPoint> points,
                    const records::RunMeasures& measures, const records::PruneVerdict& verdict) {
  // The first status_dominated fills the truncation, the second the status. There is no
  // disqualification reason, as the verdict explains the outcome.
  write_result(ctx, probe, points, {}, measures, status_dominated, status_dominated, std::nullopt,
               verdict);
}

void emit_rate_result(const RunContext& ctx, const std::optional<records::ProbeReport>& probe,
                      std::span<const records::RatePoint> points,
                      const records::RunMeasures& measures,
                      std::optional<std::string_view> truncated, std::string_view status,
                      const std::optional<records::PruneVerdict>& verdict) {
  // The ladder points are empty here, and the disqualification reason is absent whatever the
  // status.
  write_result(ctx, probe, {}, points, measures, truncated, status, std::nullopt, verdict);
}

}  // namespace phases

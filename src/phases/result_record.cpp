#include "phases/result_record.hpp"

#include "env_validity/env_evidence.hpp"
#include "env_validity/env_warnings.hpp"
#include "ladder/summary.hpp"
#include "reduce/columns.hpp"
#include "reduce/metrics_blob.hpp"

namespace phases {
namespace {

void write_result(const RunContext& ctx, const std::optional<records::ProbeReport>& probe,
                  std::span<const records::LadderPoint> points,
                  const records::RunMeasures& measures, std::optional<std::string_view> truncated,
                  std::string_view status, std::optional<std::string_view> disqualified_reason,
                  const std::optional<records::PruneVerdict>& verdict) {
  const auto vram = ctx.monitor.vram_peak_gb();
  const auto evidence = env_validity::env_evidence(ctx.job, ctx.monitor, points);
  const auto warnings = env_validity::decide_env_warnings(evidence);
  const auto quality = env_validity::summarize_env_warnings(evidence, warnings);
  const auto summary = ladder::summarize_ladder(points, measures, vram);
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
  });
  ctx.emitter.result(status, ctx.corpus.version, reduce::columns_json(summary, verdict),
                     std::move(metrics));
}

}  // namespace

void emit_result(const RunContext& ctx, const std::optional<records::ProbeReport>& probe,
                 std::span<const records::LadderPoint> points, const records::RunMeasures& measures,
                 std::optional<std::string_view> truncated, std::string_view status,
                 std::optional<std::string_view> disqualified_reason) {
  write_result(ctx, probe, points, measures, truncated, status, disqualified_reason, std::nullopt);
}

void emit_dominated(const RunContext& ctx, const std::optional<records::ProbeReport>& probe,
                    std::span<const records::LadderPoint> points,
                    const records::RunMeasures& measures, const records::PruneVerdict& verdict) {
  write_result(ctx, probe, points, measures, status_dominated, status_dominated, std::nullopt,
               verdict);
}

}  // namespace phases

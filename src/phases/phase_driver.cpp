#include "phases/phase_driver.hpp"

#include <unistd.h>

#include "generator/point_runner.hpp"
#include "generator/probe.hpp"
#include "ladder/disqualification.hpp"
#include "ladder/point.hpp"
#include "ladder/pruning.hpp"
#include "ladder/search.hpp"
#include "phases/capacity_phase.hpp"
#include "phases/ladder_state.hpp"
#include "phases/point_measurement.hpp"
#include "phases/refinement.hpp"
#include "phases/result_record.hpp"

namespace phases {
namespace {

constexpr std::uint32_t warmup_requests = 5;
constexpr std::uint32_t probe_max_tokens = 32;

bool climbs_full_ladder(const std::optional<suite::v2::Objective>& objective) {
  return objective && suite::v2::policy(*objective).full_ladder;
}

enum class LadderEnd { Finished, Dominated };

// Walks the progressive order; returns Dominated once the result is written.
boost::asio::awaitable<error::Result<LadderEnd>> climb_ladder(
    const RunContext& ctx, LadderState& state, const std::optional<records::ProbeReport>& probe) {
  const auto max_parallel = ctx.job.max_parallel;
  const auto order = suite::v2::progressive_order(max_parallel);
  const std::size_t first_count = max_parallel < 2 ? 1 : 2;
  const bool full_ladder = climbs_full_ladder(ctx.job.objective);

  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i >= first_count && !full_ladder) break;
    const auto c = order[i];
    const auto prompts = point_prompts(state, c);
    auto point = co_await measure_point(ctx, c, prompts, false);
    if (!completed_any(point)) {
      state.measures.failed_points.push_back({c, prompts, false});
      if (state.points.empty())
        co_return std::unexpected(
            error::BenchError::no_measurable_response("first ladder point completed no requests"));
      state.truncated = "engine_failed";
      break;
    }
    emit_point(ctx.emitter, "ladder", point);
    const auto throughput = ladder::point_throughput(point.metrics);
    state.points.push_back(std::move(point));

    if (auto verdict = ladder::pruning_check(ctx.job, state.points, max_parallel)) {
      emit_dominated(ctx, probe, state.points, state.measures, *verdict);
      co_return LadderEnd::Dominated;
    }
    if (i >= first_count) {
      const auto top = throughput_at(state.points, max_parallel);
      if (throughput && top && *top > 0 &&
          *throughput >= (1.0 - suite::v2::ladder_plateau_gain) * *top) {
        state.truncated = "plateau";
        break;
      }
    }
  }
  co_return LadderEnd::Finished;
}

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  (void)protocol::write_all(STDERR_FILENO, line);
}

}  // namespace

boost::asio::awaitable<error::Result<void>> run_inner(const RunContext& ctx) {
  const auto& job = ctx.job;
  ctx.emitter.phase("warmup");
  co_await generator::warmup(ctx.client, ctx.corpus, job.base_url, job.model, warmup_requests);

  ctx.emitter.phase("probe");
  auto probed = co_await generator::run_probe(ctx.client, job.base_url, job.model, ctx.corpus,
                                              suite::v2::disqualification_caps(job.profile).ttft_ms,
                                              probe_max_tokens);
  if (!probed) co_return std::unexpected(std::move(probed.error()));
  const std::optional<records::ProbeReport> probe = *probed;

  const records::V4Measures no_measures;
  if (probe && probe->vision_unavailable) {
    emit_result(ctx, probe, {}, no_measures, std::nullopt, status_disqualified,
                vision_unavailable_reason);
    co_return error::Result<void>{};
  }
  if (auto reason = ladder::check_disqualification(job.profile, probe)) {
    write_stderr_line("[bench] recipe disqualified: " + *reason);
    emit_result(ctx, probe, {}, no_measures, std::nullopt, status_disqualified, *reason);
    co_return error::Result<void>{};
  }

  ctx.emitter.phase("ladder");
  LadderState state;
  state.request_seconds = ladder::estimate_request_seconds(job.profile, probe);
  state.prompt_cap = static_cast<std::uint32_t>(ctx.corpus.prompts.size());
  state.measures.objective = job.objective;

  auto end = co_await climb_ladder(ctx, state, probe);
  if (!end) co_return std::unexpected(std::move(end.error()));
  if (*end == LadderEnd::Dominated) co_return error::Result<void>{};

  if (climbs_full_ladder(job.objective)) {
    co_await run_bisection(ctx, state);
    co_await run_repeats(ctx, state);
    state.measures.capacity = co_await run_capacity_phase(ctx);
  }
  emit_result(ctx, probe, state.points, state.measures, state.truncated, status_ok, std::nullopt);
  co_return error::Result<void>{};
}

boost::asio::awaitable<error::Result<void>> run(const job::Job& job, const corpus::Corpus& corpus,
                                                std::shared_ptr<const power::GpuSampler> sampler,
                                                const protocol::Emitter& emitter,
                                                generator::HttpClient& client) {
  auto monitor = power::RunMonitor::start(client.executor(), std::move(sampler));
  const RunContext ctx{job, corpus, monitor, emitter, client};
  auto outcome = co_await run_inner(ctx);
  co_await monitor.stop();
  co_return outcome;
}

}  // namespace phases

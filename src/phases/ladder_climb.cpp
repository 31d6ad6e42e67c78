/*
 * Runs a climb over concurrency levels: each step sizes its prompts from the shared state, awaits
 * the injected measurement, reports and stores the point, and then decides whether to go on.
 * Pruning ends the climb with a verdict, while an engine failure or a plateau only sets
 * `state.truncated`, so the caller carries on with the points gathered.
 */
#include "phases/ladder_climb.hpp"

#include "ladder/point.hpp"
#include "ladder/pruning.hpp"
#include "phases/point_measurement.hpp"

namespace phases {

error::BenchError first_point_failed() {
  return error::BenchError::no_measurable_response("first ladder point completed no requests");
}

boost::asio::awaitable<error::Result<ClimbEnd>> climb_ladder(const job::Job& job,
                                                             LadderState& state,
                                                             const MeasureRung& measure,
                                                             const RungMeasured& on_measured) {
  const auto max_parallel = job.max_parallel;
  const auto order = suite::v2::progressive_order(max_parallel);
  // A ladder of height 1 has one compulsory rung, since bottom and top coincide; otherwise there
  // are two.
  const std::size_t first_count = max_parallel < 2 ? 1 : 2;
  const bool full_ladder = suite::v2::climbs_full_ladder(job.objective);

  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i >= first_count && !full_ladder) break;
    const auto c = order[i];
    const auto prompts = point_prompts(state, c);
    auto point = co_await measure(c, prompts);
    if (!completed_any(point)) {
      state.measures.failed_points.push_back({c, prompts, false});
      if (state.points.empty()) co_return std::unexpected(first_point_failed());
      state.truncated = "engine_failed";
      break;
    }
    on_measured(point);
    const auto throughput = ladder::point_throughput(point.metrics);
    state.points.push_back(std::move(point));

    if (auto verdict = ladder::pruning_check(job, state.points, max_parallel))
      co_return ClimbEnd{std::move(verdict)};
    if (i >= first_count) {
      const auto top = throughput_at(state.points, max_parallel);
      // With a gain of 0.05 and a top of 1000, a rung at 950 would end the climb.
      if (throughput && top && *top > 0 &&
          *throughput >= (1.0 - suite::v2::ladder_plateau_gain) * *top) {
        state.truncated = "plateau";
        break;
      }
    }
  }
  co_return ClimbEnd{};
}

}  // namespace phases

/*
 * Narrows in on the decisive concurrency and then measures it again. Both coroutines work on the
 * shared LadderState: bisection appends its points to state.points, and the repeats take both
 * their concurrency and their first value from those points, so bisection has to come first.
 */
#include "phases/refinement.hpp"

#include <algorithm>
#include <limits>

#include "ladder/point.hpp"
#include "ladder/search.hpp"
#include "ladder/summary.hpp"
#include "phases/point_measurement.hpp"

namespace phases {

boost::asio::awaitable<void> run_bisection(const RunContext& ctx, LadderState& state) {
  ctx.emitter.phase("bisection");
  for (std::uint32_t step = 0; step < suite::v2::slo_bisection_max_steps; ++step) {
    auto c = ladder::next_bisection_concurrency(ladder::slo_points(state.points));
    if (!c) break;
    const auto prompts = point_prompts(state, *c);
    auto point = co_await measure_point(ctx, *c, prompts, true);
    // A point where nothing completed ends the search and stays out of state.points, so no later
    // choice rests on it.
    if (!completed_any(point)) {
      state.measures.failed_points.push_back({*c, prompts, true});
      break;
    }
    emit_point(ctx, "bisection", point);
    state.points.push_back(std::move(point));
  }
}

boost::asio::awaitable<void> run_repeats(const RunContext& ctx, LadderState& state) {
  const auto objective = state.measures.objective;
  if (!objective) co_return;
  const auto summary = ladder::summarize_ladder(state.points, state.measures, std::nullopt);
  const auto rc = ladder::repeat_concurrency(objective, state.points, summary.c_slo_max);
  if (!rc) co_return;

  ctx.emitter.phase("repeats");
  std::vector<double> values;
  auto seed = std::find_if(state.points.begin(), state.points.end(),
                           [&](const auto& p) { return p.concurrency == *rc; });
  if (seed != state.points.end())
    if (auto v = ladder::primary_metric_value(*objective, seed->metrics, seed->power.avg_w))
      values.push_back(*v);
  // Counting starts at 1 because the ladder's own point is the first run: with bench_repeats at 3,
  // two more would be measured.
  for (std::uint32_t i = 1; i < suite::v2::bench_repeats; ++i) {
    auto point = co_await measure_point(ctx, *rc, point_prompts(state, *rc), false);
    emit_point(ctx, "repeat", point);
    if (auto v = ladder::primary_metric_value(*objective, point.metrics, point.power.avg_w))
      values.push_back(*v);
  }
  // One value shows no spread, so measures.repeats then stays as it was.
  if (values.size() >= 2) state.measures.repeats = std::move(values);
}

}  // namespace phases

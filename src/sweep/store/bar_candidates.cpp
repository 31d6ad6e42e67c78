/*
 * Prepares finished runs for the choice of a bar by going back to what the store kept of each ok
 * run. The last result record and the figures decide the run's flaw, and the measured value then
 * replaces the bar metric's column. A failed read from the store ends the whole call with its
 * error, so the caller gets no partly judged list.
 */
#include "sweep/store/bar_candidates.hpp"

#include <algorithm>
#include <optional>

#include <boost/json/object.hpp>

#include "suite/v2/suite.hpp"
#include "sweep/plan/headline_flaw.hpp"
#include "sweep/plan/verdict.hpp"
#include "sweep/store/run_rows.hpp"

namespace sweep {

std::expected<std::vector<FinishedRun>, std::string> bar_candidates(
    const Store& store, const std::vector<RunRow>& rows) {
  auto runs = finished_runs(rows);
  for (auto& run : runs) {
    // Runs in other states stay in the list just as finished_runs made them.
    if (run.state != RunState::Ok) continue;
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const RunRow& r) {
      return r.benchmark_id == run.benchmark_id;
    });
    auto lines = store.records(run.benchmark_id);
    if (!lines) return std::unexpected(lines.error());
    // Each later result record overwrites the one before, so the last counts.
    std::optional<boost::json::object> result;
    for (const auto& line : *lines)
      if (auto r = result_record(line)) result = std::move(r);
    // The columns of a run without its result record are nobody's figures.
    if (!result) {
      run.flaw = "the run has no result record";
      continue;
    }
    // Stands in when the record has no metrics object, so the run is still judged; it must outlive
    // `blob`, which may refer to it.
    const boost::json::object none;
    const auto* metrics = result ? result->if_contains("metrics") : nullptr;
    const boost::json::object& blob =
        metrics != nullptr && metrics->is_object() ? metrics->get_object() : none;
    auto figures = store.figures(run.benchmark_id);
    if (!figures) return std::unexpected(figures.error());
    run.flaw = headline_flaw(blob, headline_stop(*figures, row != rows.end() ? row->stderr_text
                                                                             : std::string()))
                   .value_or("");
    // Bars are set from the figures as measured, not as the columns round them.
    const std::string metric = bar_metric_for(run.objective, run.load);
    if (metric.empty()) continue;
    // Only a numeric column that is already there is replaced; none is added.
    if (auto* column = run.columns.if_contains(metric); column != nullptr && column->is_number())
      if (auto x = unrounded_bar_value(metric, blob, column->to_number<double>())) *column = *x;
  }
  return runs;
}

}  // namespace sweep

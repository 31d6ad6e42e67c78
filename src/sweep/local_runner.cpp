/*
 * Works through the recipes in order, using the store as the memory of what is done. Each recipe
 * without a finished row gets a bar chosen from earlier runs, a new run row, the child's lines
 * stored as records, and a closing outcome. A store failure or a stop signal ends the loop early,
 * and a later call skips the recipes already finished.
 */
#include "sweep/local_runner.hpp"

#include <filesystem>

#include "jsonval/json_text.hpp"
#include "protocol/diagnostic_line.hpp"
#include "sweep/bar_candidates.hpp"
#include "sweep/bench_child.hpp"
#include "sweep/recipe_run.hpp"
#include "sweep/run_rows.hpp"
#include "sweep/stop_signal.hpp"

namespace sweep {
namespace {

int controller_error(const std::string& what) {
  protocol::write_diagnostic("[sweep] error: " + jsonval::escape_controls(what));
  return 1;
}

}  // namespace

std::string engine_log_dir(const std::string& store_path) { return store_path + ".logs"; }

std::string engine_log_path(const std::string& store_path, std::int64_t benchmark_id) {
  const std::filesystem::path dir(engine_log_dir(store_path));
  std::error_code ec;
  // Passing an error_code keeps this from throwing, so the path is returned whether or not the
  // directory could be made.
  std::filesystem::create_directories(dir, ec);
  return (dir / (std::to_string(benchmark_id) + ".engine.log")).string();
}

std::string job_file_path(const std::string& store_path, std::int64_t benchmark_id) {
  return (std::filesystem::path(engine_log_dir(store_path)) /
          (std::to_string(benchmark_id) + ".job.json"))
      .string();
}

int run_local(const SweepFile& sweep, const std::vector<Recipe>& recipes, Store& store) {
  const std::string bench = bench_beside_self();
  for (std::size_t k = 0; k < recipes.size(); ++k) {
    const Recipe& recipe = recipes[k];
    // Rows are read afresh for each recipe, so a run finished earlier in this loop can set the bar
    // for the next.
    auto rows = store.runs(sweep.name);
    if (!rows) return controller_error(rows.error());
    if (finished_row(*rows, recipe.name) != nullptr) continue;
    // Checked before begin_run, so a stop between recipes opens no row. SIGINT, signal 2, gives
    // status 130.
    if (stop_signal() != 0) return 128 + stop_signal();

    const std::string objective = job_objective(recipe.job);
    const auto candidates = bar_candidates(store, *rows);
    if (!candidates) return controller_error(candidates.error());
    const auto bar = choose_bar(objective, *candidates);
    auto id =
        store.begin_run({sweep.name, recipe.name, params_json(recipe.params), objective, bar});
    if (!id) return controller_error(id.error());
    protocol::write_diagnostic("[sweep] recipe " + std::to_string(k + 1) + " of " +
                               std::to_string(recipes.size()) +
                               " started: " + jsonval::escape_controls(recipe.name) +
                               " (benchmark " + std::to_string(*id) + ")");
    std::int64_t seq = 0;
    // The braces evaluate left to right, so engine_log_path tries to create the directory before
    // job_file_path, which creates none, names a file in it. Record numbers start at 0 for each
    // run.
    const RecipeOutcome outcome =
        run_recipe({sweep, recipe, bar, job_gpus(recipe.job), engine_log_path(store.path(), *id),
                    job_file_path(store.path(), *id), bench},
                   [&](const std::string& line) { return store.add_record(*id, seq++, line); });
    // The row is closed before the outcome is examined, so a stopped run or one whose records
    // could not be stored still has its end written. A record failure is then reported ahead of a
    // failure to close.
    auto ended = store.finish_run(*id, outcome.end);
    if (!outcome.sink_fault.empty()) return controller_error(outcome.sink_fault);
    if (!ended) return controller_error(ended.error());
    if (outcome.stopped) return 128 + stop_signal();
  }
  // A row left to run again is no verdict: the sweep is not done.
  auto rows = store.runs(sweep.name);
  if (!rows) return controller_error(rows.error());
  if (const auto left = unfinished_summary(recipes, *rows)) return controller_error(*left);
  return 0;
}

}  // namespace sweep

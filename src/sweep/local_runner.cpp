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

int store_failure(const std::string& what) {
  protocol::write_diagnostic("[sweep] error: " + jsonval::escape_controls(what));
  return 1;
}

}  // namespace

std::string engine_log_path(const std::string& store_path, std::int64_t benchmark_id) {
  const std::filesystem::path dir(store_path + ".logs");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return (dir / (std::to_string(benchmark_id) + ".engine.log")).string();
}

int run_local(const SweepFile& sweep, const std::vector<Recipe>& recipes, Store& store) {
  const std::string bench = bench_beside_self();
  for (std::size_t k = 0; k < recipes.size(); ++k) {
    const Recipe& recipe = recipes[k];
    auto rows = store.runs(sweep.name);
    if (!rows) return store_failure(rows.error());
    if (finished_row(*rows, recipe.name) != nullptr) continue;
    if (stop_signal() != 0) return 128 + stop_signal();

    const std::string objective = job_objective(recipe.job);
    const auto candidates = bar_candidates(store, *rows);
    if (!candidates) return store_failure(candidates.error());
    const auto bar = choose_bar(objective, *candidates);
    auto id =
        store.begin_run({sweep.name, recipe.name, params_json(recipe.params), objective, bar});
    if (!id) return store_failure(id.error());
    protocol::write_diagnostic("[sweep] recipe " + std::to_string(k + 1) + " of " +
                               std::to_string(recipes.size()) +
                               " started: " + jsonval::escape_controls(recipe.name) +
                               " (benchmark " + std::to_string(*id) + ")");
    std::int64_t seq = 0;
    const RecipeOutcome outcome = run_recipe(
        {sweep, recipe, bar, job_gpus(recipe.job), engine_log_path(store.path(), *id), bench},
        [&](const std::string& line) { return store.add_record(*id, seq++, line); });
    auto ended = store.finish_run(*id, outcome.end);
    if (!outcome.sink_fault.empty()) return store_failure(outcome.sink_fault);
    if (!ended) return store_failure(ended.error());
    if (outcome.stopped) return 128 + stop_signal();
  }
  return 0;
}

}  // namespace sweep

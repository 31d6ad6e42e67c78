/*
 * Runs a single recipe on an allocated node and leaves its results as files in the results
 * directory. Records go line by line to a partial file, which gets its final name after the run;
 * the verdict is written last. The return value tells whether the results could be kept, not how
 * the recipe fared: a failed recipe with a stored verdict still gives 0.
 */
#include "sweep/supervise/run_one.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "jsonval/json_text.hpp"
#include "protocol/diagnostic_line.hpp"
#include "sweep/plan/results_exchange.hpp"
#include "sweep/supervise/bench_child.hpp"
#include "sweep/supervise/exchange_files.hpp"
#include "sweep/supervise/recipe_run.hpp"
#include "sweep/supervise/slurm_jobs.hpp"

namespace sweep {

// The first variable that is set and not empty wins; nullopt leaves the choice to the job's own
// GPUs.
std::optional<std::string> allocated_gpus() {
  for (const char* name : {"SLURM_JOB_GPUS", "CUDA_VISIBLE_DEVICES"})
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
  return std::nullopt;
}

int run_one(const SweepFile& sweep, const Recipe& recipe, const std::string& results_dir,
            std::int64_t benchmark_id) {
  const ResultFiles files = result_files(results_dir, benchmark_id);
  const auto fail = [](const std::string& what) {
    protocol::write_diagnostic("[sweep] error: " + jsonval::escape_controls(what));
    return 1;
  };
  // The bars as the controller last wrote them; none yet is no bar.
  const auto incumbents = read_whole(incumbents_path(results_dir), incumbents_max_bytes);
  // The bar is chosen once, before the run, and stored with the verdict so that both tell of the
  // same bar.
  const auto bar =
      choose_bar(job_objective(recipe.job), job_load(recipe.job),
                 incumbents ? parse_incumbents(*incumbents) : std::vector<FinishedRun>{});
  const std::string partial = files.records + ".part";
  std::ofstream records(partial, std::ios::binary | std::ios::trunc);
  if (!records) return fail("cannot write " + partial);
  protocol::write_diagnostic("[sweep] " + jsonval::escape_controls(recipe.name) + " (benchmark " +
                             std::to_string(benchmark_id) + ") on this node");
  const RecipeOutcome outcome =
      run_recipe({sweep, recipe, bar, allocated_gpus(), files.engine_log, files.job_file,
                  files.bench_log, files.figures, bench_beside_self()},
                 [&](const std::string& line) -> std::expected<void, std::string> {
                   records << line << '\n';
                   // Flushing each line lets a write error show at the record that met it and end
                   // the run through the sink.
                   records.flush();
                   if (!records) return std::unexpected("cannot write " + partial);
                   return {};
                 });
  records.close();
  if (!outcome.sink_fault.empty()) return fail(outcome.sink_fault);
  // The records take their final name before the verdict is written, so a verdict from this run
  // implies complete records beside it.
  if (std::rename(partial.c_str(), files.records.c_str()) != 0)
    return fail("cannot rename " + partial);
  if (auto ok = write_then_rename(files.verdict, verdict_json({outcome.end, bar})); !ok)
    return fail(ok.error());
  return 0;
}

}  // namespace sweep

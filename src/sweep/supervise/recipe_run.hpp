#pragma once
// One recipe from engine start to verdict: start the engine, wait until it
// serves, run the harness against it, stop the engine. Shared by the local
// runner and by a Slurm job's step.
#include <optional>
#include <string>
#include <vector>

#include "sweep/plan/bars.hpp"
#include "sweep/plan/recipes.hpp"
#include "sweep/plan/sweep_file.hpp"
#include "sweep/store/store.hpp"
#include "sweep/supervise/bench_child.hpp"

namespace sweep {

struct RecipeJob {
  const SweepFile& sweep;
  const Recipe& recipe;
  std::optional<Bar> bar;
  // What {gpus} stands for: the allocation's GPUs; without one, the job's gpuIds.
  std::optional<std::string> gpus;
  std::string engine_log;  // the engine's output goes here
  std::string job_file;    // the harness's job is written here, and kept
  std::string bench_log;   // the harness's standard error, as it arrives
  std::string figures;     // the harness's figures file
  std::string bench;       // the harness program
};

struct RecipeOutcome {
  RunEnd end;
  bool stopped = false;              // a stop signal ended it: the row is `interrupted`
  std::string sink_fault;            // a record could not be kept: the controller cannot go on
  std::vector<std::string> figures;  // the harness's figure lines, when it ran
};

// The job the harness is given: the recipe's job, the engine's URL and,
// when there is a bar, the pruning block.
std::string job_text(const Recipe& recipe, int port, const std::optional<Bar>& bar, double margin);

RecipeOutcome run_recipe(const RecipeJob& job, const LineSink& sink);

// The last lines of the engine log at `path` as a row keeps them, `secrets`
// masked; "" without a log.
std::string engine_log_tail(const std::string& path, const std::vector<std::string>& secrets);

}  // namespace sweep

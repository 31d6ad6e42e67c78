#pragma once
// Runs a sweep's unfinished recipes as Slurm batch jobs, at most
// maxConcurrent queued or running, through the controller loop on the login
// node, which alone writes the store.
#include <string>
#include <vector>

#include "sweep/plan/recipes.hpp"
#include "sweep/plan/sweep_file.hpp"
#include "sweep/store/store.hpp"

namespace sweep {

// The controller's exit status, as run_sweep's. `sweep_path` is handed to
// each job's step.
int run_slurm(const SweepFile& sweep, const std::vector<Recipe>& recipes, Store& store,
              const std::string& sweep_path);

// Cancels every queued or running job of the sweep, by the job ids the
// store recorded, and tells a running controller to submit nothing more.
// Returns the exit status.
int cancel_slurm(const SweepFile& sweep);

}  // namespace sweep

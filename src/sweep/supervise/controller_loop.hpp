#pragma once
// The one controller loop both runners share: it begins each unfinished
// recipe's run with its bar, hands it to the runner, stores how it ended,
// shows the verdict and tells the runner of new bars.
#include <vector>

#include "sweep/plan/recipes.hpp"
#include "sweep/plan/sweep_file.hpp"
#include "sweep/store/store.hpp"
#include "sweep/supervise/runner.hpp"

namespace sweep {

// The controller's exit status: 0 once every recipe has a finished row; 1
// after a "[sweep] error: " line when the store fails, the runner cannot go
// on, or some recipe is left to run again; 128 + the signal when one stopped
// it.
int run_sweep(const SweepFile& sweep, const std::vector<Recipe>& recipes, Store& store,
              Runner& runner);

}  // namespace sweep

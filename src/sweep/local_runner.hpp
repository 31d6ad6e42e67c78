#pragma once
// Runs a sweep's unfinished recipes one after another on this host.
#include <vector>

#include "sweep/recipes.hpp"
#include "sweep/store.hpp"
#include "sweep/sweep_file.hpp"

namespace sweep {

// The controller's exit status: 0 once every recipe has a finished row, 1
// when the store fails (after a "[sweep] error: " line), 128 + the signal
// when one stopped it.
int run_local(const SweepFile& sweep, const std::vector<Recipe>& recipes, Store& store);

// Where a run's engine output goes: a directory beside the store.
std::string engine_log_path(const std::string& store_path, std::int64_t benchmark_id);

}  // namespace sweep

#pragma once
// Runs a sweep's unfinished recipes one after another on this host.
#include <vector>

#include "sweep/plan/recipes.hpp"
#include "sweep/plan/sweep_file.hpp"
#include "sweep/store/store.hpp"

namespace sweep {

// The controller's exit status, as run_sweep's.
int run_local(const SweepFile& sweep, const std::vector<Recipe>& recipes, Store& store);

// Where the runs' engine output goes: a directory beside the store.
std::string engine_log_dir(const std::string& store_path);
std::string engine_log_path(const std::string& store_path, std::int64_t benchmark_id);
// Where a run's job for the harness is kept: beside its engine log.
std::string job_file_path(const std::string& store_path, std::int64_t benchmark_id);
// Where the harness's standard error of a run is copied as it arrives.
std::string bench_log_path(const std::string& store_path, std::int64_t benchmark_id);
// Where the harness writes a run's figures.
std::string figures_path(const std::string& store_path, std::int64_t benchmark_id);

}  // namespace sweep

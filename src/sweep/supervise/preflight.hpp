#pragma once
// What is checked before the first engine starts. Each of these faults would
// otherwise end every recipe in turn, stored as if it were the recipe's own
// verdict, and a fixed cause would not run them again.
#include <expected>
#include <string>
#include <vector>

#include "sweep/plan/recipes.hpp"
#include "sweep/plan/sweep_file.hpp"

namespace sweep {

// Refuses the sweep when a recipe's job is one the harness would refuse for
// a fault of the sweep's own job (the same fault without the recipe's
// overrides). A fault that only the recipe's overrides make is that recipe's
// verdict (`invalid`), found when it runs.
std::expected<void, std::string> check_sweep_job(const SweepFile& sweep,
                                                 const std::vector<Recipe>& recipes);

// The directory the engines log to (made when missing) is a directory this
// process may write.
std::expected<void, std::string> check_log_dir(const std::string& dir);

// The harness program can be run.
std::expected<void, std::string> check_harness(const std::string& bench);

}  // namespace sweep

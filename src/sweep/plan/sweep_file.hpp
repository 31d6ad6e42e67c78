#pragma once
// The sweep file: which engine to start per recipe, the job every recipe
// runs, the recipes and the matrix, pruning, the runner and the store.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace sweep {

struct EngineSpec {
  std::vector<std::string> command;                      // an argv, with placeholders
  std::vector<std::pair<std::string, std::string>> env;  // values with placeholders
  double ready_timeout_s = 600;
  double stop_grace_s = 30;
  // Where a relative program path ("./serve.sh", "bin/engine") is found: the
  // sweep file's directory, whatever directory the controller runs in. A
  // bare name is looked up on PATH.
  std::string base_dir;
};

// A named parameter value as written: a string, a number or a boolean.
using Params = std::vector<std::pair<std::string, boost::json::value>>;

struct RecipeSpec {
  std::string name;
  Params params;
  boost::json::object job;  // overrides of the sweep's job keys
};

enum class RunnerKind { Local, Slurm };

struct RunnerSpec {
  RunnerKind kind = RunnerKind::Local;
  std::string partition;  // empty: the cluster's default
  unsigned gpus_per_recipe = 0;
  unsigned cpus_per_recipe = 1;
  unsigned time_limit_min = 120;
  unsigned max_concurrent = 1;
  std::vector<std::string> sbatch_args;
  std::string results_dir;  // resolved against the sweep file's directory
};

struct SweepFile {
  std::string name;
  EngineSpec engine;
  boost::json::object job;  // a job without baseUrl and pruning
  std::vector<RecipeSpec> recipes;
  std::vector<std::pair<std::string, std::vector<boost::json::value>>> matrix;
  double margin = 0;
  RunnerSpec runner;
  std::string store;  // resolved against the sweep file's directory
};

// The most recipes one sweep may have: the matrix is refused above it before
// any recipe is made, so a few keys with many values cannot exhaust memory.
constexpr std::uint64_t max_recipes = 10000;

// How many recipes the matrix makes; UINT64_MAX when the count overflows.
std::uint64_t matrix_recipe_count(
    const std::vector<std::pair<std::string, std::vector<boost::json::value>>>& matrix);

// The fault for a sweep of `listed` recipes and `matrix` when they make more
// than max_recipes, naming the count.
std::optional<std::string> too_many_recipes(
    const std::vector<std::pair<std::string, std::vector<boost::json::value>>>& matrix,
    std::size_t listed);

// Reads the sweep text; `path` is where it came from (the store and the
// results directory are resolved beside it). Faults name the key and end in
// " at line L column C".
std::expected<SweepFile, std::string> parse_sweep(std::string_view text, const std::string& path);

}  // namespace sweep

#pragma once
// A sweep's recipes in run order (the listed recipes, then the matrix's
// cartesian product) and the engine command each one starts.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "job/job.hpp"
#include "sweep/plan/sweep_file.hpp"

namespace sweep {

struct Recipe {
  std::string name;
  Params params;
  boost::json::object job;  // the sweep's job with the recipe's overrides
};

// Every recipe, names unique; faults name the duplicate.
std::expected<std::vector<Recipe>, std::string> expand_recipes(const SweepFile& sweep);

// A parameter as it is substituted and named: strings bare, numbers and
// booleans as JSON writes them.
std::string param_text(const boost::json::value& v);
// The params as one compact JSON object.
std::string params_json(const Params& params);

// What the engine of one recipe is started with.
struct EngineLaunch {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
};

// The values `{port}`, `{model}`, `{gpus}`, `{name}` and every param stand for.
using Placeholders = std::vector<std::pair<std::string, std::string>>;
Placeholders placeholders_for(const Recipe& recipe, int port, const std::string& gpus);

// `{word}` replaced by its value; an unknown word is a fault naming it. A
// brace not followed by a word and a closing brace is kept as it is.
std::expected<std::string, std::string> substitute(std::string_view text,
                                                   const Placeholders& values);

// The command with its placeholders replaced; a program given by a relative
// path is resolved against engine.base_dir.
std::expected<EngineLaunch, std::string> engine_launch(const EngineSpec& engine,
                                                       const Placeholders& values);

// Refuses the sweep before anything starts when some recipe's command or
// environment names a placeholder it has no value for.
std::expected<void, std::string> check_placeholders(const EngineSpec& engine,
                                                    const std::vector<Recipe>& recipes);

// The GPUs of a job (its gpuIds, comma-separated) for a host without an allocation.
std::string job_gpus(const job::Job& job);

}  // namespace sweep

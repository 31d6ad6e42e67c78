#pragma once
// The bar a recipe is given: the best value of its objective's bar metric
// among the sweep's finished `ok` runs of that objective, and the run that
// set it. A run whose headline is flawed sets none: an engine that died
// mid-point would otherwise prune every good recipe after it. Pure; the
// store supplies the runs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace sweep {

struct FinishedRun {
  std::int64_t benchmark_id = 0;
  std::string state;      // only "ok" runs set bars
  std::string objective;  // as the job named it
  boost::json::object columns;
  // Why its headline may not set a bar (headline_flaw); "" for a clean run.
  std::string flaw;
};

struct Bar {
  std::string metric;
  double value = 0;
  std::int64_t incumbent = 0;
};

// The objective a job names, or "" for none (absent, null, "" or "null").
std::string job_objective(const boost::json::object& job);

// Nothing while no clean ok run of the objective has a value for its bar
// metric, or when the objective is none or unknown. Ties keep the earlier run.
std::optional<Bar> choose_bar(const std::string& objective, const std::vector<FinishedRun>& runs);

// The job's pruning block for `bar`.
boost::json::object pruning_block(const Bar& bar, double margin);

}  // namespace sweep

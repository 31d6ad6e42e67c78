#pragma once
// The bar a recipe is given: the best value of its objective's bar metric
// among the sweep's finished `ok` runs of that objective, and the run that
// set it. A run whose headline is flawed sets none: an engine that died
// mid-point would otherwise prune every good recipe after it. Pure; the
// store supplies the runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "sweep/plan/run_state.hpp"

namespace sweep {

struct FinishedRun {
  std::int64_t benchmark_id = 0;
  RunState state = RunState::Ok;  // only ok runs set bars
  std::string objective;          // as the job named it
  boost::json::object columns;
  // Why its headline may not set a bar (headline_flaw); "" for a clean run.
  std::string flaw;
  // The load its bench version names ("+rate-poisson-b1"; "" for the
  // closed-loop ladder): runs under different loads measure different things.
  std::string load{};
};

struct Bar {
  std::string metric;
  double value = 0;
  std::int64_t incumbent = 0;
};

// The objective a job names, or "" for none (absent, null, "" or "null").
std::string job_objective(const boost::json::object& job);

// The load a job's `load` block gives its bench version, as the harness
// names it ("+rate-poisson-b1", "+rate-gamma-b0.5", "+rate-constant"); ""
// without one.
std::string job_load(const boost::json::object& job);
// The same part of a recorded bench version: from "+rate-" to the "@".
std::string version_load(std::string_view bench_version);

// The metric runs of `objective` under `load` are ranked by: under a load,
// serving ranks by the highest rate meeting the objective.
std::string bar_metric_for(const std::string& objective, std::string_view load);

// Nothing while no clean ok run of the objective under the same load has a
// value for its bar metric, or when the objective is none or unknown. Ties
// keep the earlier run. A value of 0 or less sets no bar where lower is
// better: every run would be dominated by it.
std::optional<Bar> choose_bar(const std::string& objective, std::string_view load,
                              const std::vector<FinishedRun>& runs);

// The unrounded value of `metric` from a result's metrics blob, as the
// harness measured it: the result's columns are rounded (an itl_p50_ms of
// 0.004 ms shows 0.0, a bar nothing can beat). Known for itl_p50_ms and
// e2e_p50_ms (the c=1 point's medians) and tokens_per_sec_multi (the best
// point's output throughput); nothing for other metrics, or when the blob's
// value does not round to `column`, the value the result's columns show.
std::optional<double> unrounded_bar_value(std::string_view metric,
                                          const boost::json::object& metrics, double column);

// The job's pruning block for `bar`.
boost::json::object pruning_block(const Bar& bar, double margin);

}  // namespace sweep

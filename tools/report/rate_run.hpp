#pragma once
// Whether a run offered its load at a rate (open loop) instead of through a
// ladder of concurrencies, and what that changes in how it is judged. Rate
// runs answer another question, so they never share a ranking with
// closed-loop runs.
#include <array>
#include <string_view>

#include "report/run_model.hpp"
#include "suite/v2/suite.hpp"

namespace report {

// A bench_version naming a load: "+rate-<arrival>..." before the "@".
bool rate_version(std::string_view bench_version);

// A result record of a rate run: its blob carries the load, or its version
// names one (a run disqualified before its first rate point has no load).
bool rate_result(const ResultRecord& result);

// A run seen so far is a rate run once any of its records says so.
bool rate_run(const RunModel& run);

// The result column an objective ranks by: under a load, serving ranks by
// the highest rate meeting the objective; the others keep their bar metric.
std::string_view bar_metric(suite::v2::Objective objective, bool rate);

// The columns only a rate run's result has, after the usual ones.
struct RateColumn {
  std::string_view key;
  std::string_view unit;
};
inline constexpr std::array<RateColumn, 2> rate_columns = {{
    {"max_rate_slo_rps", "req/s"},
    {"saturation_rps", "req/s"},
}};

}  // namespace report

#pragma once
// What the store's rows say about a sweep: the runs that set bars, which
// recipes still need a run, and the status table. Pure.
#include <optional>
#include <string>
#include <vector>

#include "sweep/plan/bars.hpp"
#include "sweep/plan/recipes.hpp"
#include "sweep/store/store.hpp"

namespace sweep {

// The runs with a verdict or a recorded failure, none judged flawed: that
// needs each run's records (bar_candidates reads them).
std::vector<FinishedRun> finished_runs(const std::vector<RunRow>& rows);

// The recipe's latest row that holds a verdict or a recorded failure.
const RunRow* finished_row(const std::vector<RunRow>& rows, const std::string& recipe);

// When some recipe has no finished row: "N of M recipe(s) have no verdict
// (a, b, c, ...); run again to run them". Both runners end on it, with exit
// status 1.
std::optional<std::string> unfinished_summary(const std::vector<Recipe>& recipes,
                                              const std::vector<RunRow>& rows);

// The recipe's latest row of any state.
const RunRow* latest_row(const std::vector<RunRow>& rows, const std::string& recipe);

// One line per recipe, in run order: state, bar metric value (three
// significant figures), benchmark id, incumbent, wall time and note; a header
// first. Columns are as wide as their widest cell in characters, names and
// notes escaped.
std::string status_table(const std::vector<Recipe>& recipes, const std::vector<RunRow>& rows);

// Seconds between two utc_now() stamps, or nothing.
std::optional<double> wall_seconds(const std::string& from, const std::string& to);

}  // namespace sweep

#pragma once
// The finished runs a recipe's bar is chosen from, read from the store: each
// ok run judged by headline_flaw on its result record and the standard error
// kept with it, so a run whose engine died under its headline sets no bar,
// and its bar metric's column replaced by the figure as measured in that
// record (unrounded_bar_value).
#include <expected>
#include <string>
#include <vector>

#include "sweep/plan/bars.hpp"
#include "sweep/store/store.hpp"

namespace sweep {

std::expected<std::vector<FinishedRun>, std::string> bar_candidates(
    const Store& store, const std::vector<RunRow>& rows);

}  // namespace sweep

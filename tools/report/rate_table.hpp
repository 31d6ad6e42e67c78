#pragma once
// The table of a rate run's points, one row per point in measurement order,
// with what the run says of its own client: how late each request went out
// against its schedule, how many waited for the in-flight cap, and whether
// the harness rather than the engine was the limit.
#include <optional>
#include <string>
#include <vector>

#include "report/cell_table.hpp"
#include "report/rate_rows.hpp"

namespace report {

CellTable rate_table(const std::vector<RateRow>& rows);

// Which points were client-bound and what that means, for under the table;
// absent when none was.
std::optional<std::string> client_bound_note(const std::vector<RateRow>& rows);

}  // namespace report

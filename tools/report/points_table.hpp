#pragma once
// The table of a run's measured points, one row per point in measurement
// order, as the summary and the page both show it.
#include <optional>
#include <string>
#include <vector>

#include "report/cell_table.hpp"
#include "report/point_rows.hpp"

namespace report {

CellTable points_table(const std::vector<PointRow>& rows);

// Which points show a goodput of 0 for want of good requests and why, for
// under the table; absent when none does.
std::optional<std::string> goodput_note(const std::vector<PointRow>& rows);

}  // namespace report

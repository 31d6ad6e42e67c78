#pragma once
// The table of a run's measured points, one row per point in measurement
// order, as the summary and the page both show it.
#include <vector>

#include "report/cell_table.hpp"
#include "report/point_rows.hpp"

namespace report {

CellTable points_table(const std::vector<PointRow>& rows);

}  // namespace report

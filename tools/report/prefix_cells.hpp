#pragma once
// What a point says of prompts that share their prefix: the share of its
// prompt tokens the engine served from its prefix cache, and the times to
// first token of conversations' first turns against their later turns. Only
// runs with a workload of their own carry these, so a table gains their
// columns only where some point has them.
#include <boost/json/object.hpp>
#include <optional>
#include <vector>

#include "report/cell_table.hpp"

namespace report {

struct PrefixCells {
  std::optional<double> hit_share;  // 0..1; absent where the engine reported no cached tokens
  std::optional<double> ttft_first_p50_ms;
  std::optional<double> ttft_first_p99_ms;
  std::optional<double> ttft_later_p50_ms;
  std::optional<double> ttft_later_p99_ms;
};

// A point summary's prefix figures; absent when the summary has none, which
// is not the same as figures that are all unknown.
std::optional<PrefixCells> prefix_cells(const boost::json::object& summary);

// Adds the hit share column when any row has prefix figures, and the four
// turn columns when any row has a turn figure (a replayed trace has none).
// `cells` holds one entry per row of `table`, in order.
void append_prefix_columns(CellTable& table, const std::vector<std::optional<PrefixCells>>& cells);

}  // namespace report

/*
 * Reads a point's prefix figures from its summary and appends them to a table already built. The
 * decision which columns to show is made once over all points, and every row then gets a cell for
 * each column shown, so rows and header keep the same width.
 */
#include "report/prefix_cells.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "jsonval/numeric.hpp"
#include "report/text_format.hpp"

namespace report {
namespace {

struct TurnColumn {
  std::string_view heading;
  std::optional<double> PrefixCells::*value;
};

// Header and cells are both written by walking this array, so its order is the order of the
// columns.
constexpr std::array<TurnColumn, 4> turn_columns = {{
    {"TTFT 1st p50 ms", &PrefixCells::ttft_first_p50_ms},
    {"TTFT 1st p99 ms", &PrefixCells::ttft_first_p99_ms},
    {"TTFT later p50 ms", &PrefixCells::ttft_later_p50_ms},
    {"TTFT later p99 ms", &PrefixCells::ttft_later_p99_ms},
}};

// The share is rounded to thousandths, so one decimal of a percentage keeps
// all of it.
std::string percent(std::optional<double> share) {
  // An unknown or non-finite share shows as a dash; 0.875 shows as 87.5.
  if (!share || !std::isfinite(*share)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", *share * 100);
  return buf;
}

bool any_turn_figure(const std::optional<PrefixCells>& c) {
  return c && std::any_of(turn_columns.begin(), turn_columns.end(),
                          [&](const TurnColumn& t) { return ((*c).*t.value).has_value(); });
}

// The alignment string holds one letter per column, so it must grow with the header.
void add_column(CellTable& table, std::string_view heading) {
  table.header.emplace_back(heading);
  table.align += 'r';
}

}  // namespace

std::optional<PrefixCells> prefix_cells(const boost::json::object& summary) {
  // The key's presence decides, not its value: a summary that has the key without a usable number
  // still yields cells, with the share unset.
  if (!summary.contains("cached_prompt_share")) return std::nullopt;
  return PrefixCells{jsonval::num(summary, "cached_prompt_share"),
                     jsonval::num(summary, "ttft_first_turn_p50_ms"),
                     jsonval::num(summary, "ttft_first_turn_p99_ms"),
                     jsonval::num(summary, "ttft_later_turns_p50_ms"),
                     jsonval::num(summary, "ttft_later_turns_p99_ms")};
}

void append_prefix_columns(CellTable& table, const std::vector<std::optional<PrefixCells>>& cells) {
  const auto has = [](const std::optional<PrefixCells>& c) { return c.has_value(); };
  if (std::none_of(cells.begin(), cells.end(), has)) return;
  // Settled before any row is touched, so that all rows agree on the number of cells.
  const bool turns = std::any_of(cells.begin(), cells.end(), any_turn_figure);
  add_column(table, "cache hit %");
  if (turns)
    for (const auto& t : turn_columns) add_column(table, t.heading);
  for (std::size_t r = 0; r < table.rows.size() && r < cells.size(); ++r) {
    const auto& c = cells[r];
    auto& row = table.rows[r];
    // A point without prefix figures still gets its dashes, or its row would be shorter than the
    // header.
    row.push_back(c ? percent(c->hit_share) : "-");
    if (turns)
      for (const auto& t : turn_columns) row.push_back(c ? format_number((*c).*t.value) : "-");
  }
}

}  // namespace report

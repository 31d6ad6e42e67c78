#pragma once
// The leaderboard's columns, the one list the text, CSV and HTML writers
// walk. Most columns show in all three; a few table-level and split-out
// figures are in the CSV only.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "report/cell_table.hpp"
#include "report/leaderboard.hpp"

namespace report {

struct LeaderCell {
  const LeaderTable& table;
  const LeaderRow& row;
};

// Which tables a column shows in: c_slo_max means nothing for a rate run,
// and the rates mean nothing for a closed-loop one.
enum class RunKind : unsigned char { Any, ClosedLoop, Rate };

struct LeaderColumn {
  std::string_view heading;  // "" for a column of the CSV only
  char align;                // 'l' or 'r'
  std::string (*cell)(const LeaderCell&);
  std::string_view csv_heading;           // "" for a column the CSV leaves out
  std::string (*csv)(const LeaderCell&);  // numbers at full precision
  bool csv_text = false;                  // quoted and guarded against formulas
  // A terminal's shorter cell, where the full one is explained under the table.
  std::string (*brief)(const LeaderCell&) = nullptr;
  bool headed_by_bar_metric = false;  // the heading names the table's bar metric
  RunKind kind = RunKind::Any;
};

extern const std::array<LeaderColumn, 19> leader_columns;

// Whether a text or HTML table shows the column.
bool shown_in(const LeaderColumn& column, const LeaderTable& table);

// Whether the CSV, one table of every run, has the column: the rate columns
// are there only when some run is a rate run, so a board of closed-loop runs
// keeps its columns.
bool in_csv(const LeaderColumn& column, const std::vector<LeaderTable>& tables);

// "1", "1=" when the rank group holds several runs, "-" when not ranked.
std::string rank_text(const LeaderRow& row);
// "ok", "dominated", "disqualified: <reason>", "no result record"; an ok
// run with caveats or a flawed headline names them: "ok: caveats: ...".
std::string status_text(const LeaderEntry& entry);
// What follows the status: the reason, the caveats, the flaw; "" for none.
std::string status_detail(const LeaderEntry& entry);
// The caveats and the flaw alone (the CSV keeps them apart from the reason).
std::string caveats_text(const LeaderEntry& entry);
// cv_primary as a band, "±8.79%", or "-".
std::string band_text(const LeaderEntry& entry);
// The environment warning codes, comma-separated.
std::string warnings_text(const LeaderEntry& entry);

// The rows of one table as shown in text (`brief`) or in HTML.
CellTable leader_cells(const LeaderTable& table, bool brief);

}  // namespace report

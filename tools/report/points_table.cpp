/*
 * Lays measured points out as a table of text cells and words the note that goes with it. One
 * array of columns drives both the header and the cells, so the two cannot fall out of step; a new
 * column is one new entry there. The prefix columns are appended afterwards, because whether they
 * appear depends on the rows.
 */
#include "report/points_table.hpp"

#include <array>
#include <string_view>

#include "report/prefix_cells.hpp"
#include "report/text_format.hpp"
#include "suite/v2/suite.hpp"

namespace report {
namespace {

struct NumberedRow {
  std::size_t number;  // from 1, in measurement order
  // A reference, so the row must outlive this object; points_table uses it only within one append.
  const PointRow& row;
};

struct PointColumn {
  std::string_view heading;
  char align;
  // A plain function pointer: a cell function can capture nothing and works from the row alone.
  std::string (*cell)(const NumberedRow&);
};

// Takes the field as a template argument, so each column gets its own function without a written
// wrapper.
template <auto field>
std::string number(const NumberedRow& r) {
  return format_number(r.row.*field);
}

template <auto field>
std::string count(const NumberedRow& r) {
  return std::to_string(r.row.*field);
}

// The p99 verdict is what c_slo_max counts, so it stays; where the point's
// goodput was ruled out all the same, the cell says by how many good requests.
std::string slo_cell(const NumberedRow& r) {
  const auto& row = r.row;
  // An unset verdict means a p99 figure was missing, which must not read as a failed objective.
  if (!row.slo_holds) return "-";
  if (!*row.slo_holds) return "no";
  if (!row.goodput_short || !row.good) return "yes";
  // For example "p99 yes, 90/100 good".
  return "p99 yes, " + std::to_string(*row.good) + "/" + std::to_string(row.num_prompts) + " good";
}

const std::array<PointColumn, 13> point_columns = {{
    {"#", 'r', [](const NumberedRow& r) { return std::to_string(r.number); }},
    {"phase", 'l',
     [](const NumberedRow& r) { return r.row.phase + (r.row.failed ? " (failed)" : ""); }},
    {"conc", 'r', count<&PointRow::concurrency>},
    {"prompts", 'r', count<&PointRow::num_prompts>},
    {"completed", 'r', number<&PointRow::completed>},
    {"out tok/s", 'r', number<&PointRow::output_throughput>},
    {"TTFT p50 ms", 'r', number<&PointRow::ttft_p50_ms>},
    {"TTFT p99 ms", 'r', number<&PointRow::ttft_p99_ms>},
    {"TPOT p50 ms", 'r', number<&PointRow::tpot_p50_ms>},
    {"TPOT p99 ms", 'r', number<&PointRow::tpot_p99_ms>},
    {"goodput req/s", 'r', number<&PointRow::goodput_rps>},
    {"avg power W", 'r', number<&PointRow::avg_power_w>},
    {"SLO", 'r', slo_cell},
}};

}  // namespace

CellTable points_table(const std::vector<PointRow>& rows) {
  auto t = empty_table("points", point_columns);
  for (std::size_t i = 0; i < rows.size(); ++i)
    append_row(t, point_columns, NumberedRow{i + 1, rows[i]}, rows[i].failed ? "failed" : "");
  std::vector<std::optional<PrefixCells>> prefix;
  // One entry per row, empty ones included, as the cells are matched to rows by index.
  for (const auto& r : rows) prefix.push_back(r.prefix);
  append_prefix_columns(t, prefix);
  return t;
}

std::optional<std::string> goodput_note(const std::vector<PointRow>& rows) {
  std::string points;
  // Numbers points as the table's # column does, from 1, giving for instance "#3, #5".
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].goodput_short) points += (points.empty() ? "#" : ", #") + std::to_string(i + 1);
  if (points.empty()) return std::nullopt;
  return "goodput 0 at " + points + ": fewer than " +
         format_number(suite::v2::slo.good_fraction * 100) +
         "% of the prompts completed within both latency objectives, which goodput_rps requires";
}

}  // namespace report

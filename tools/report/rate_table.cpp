/*
 * Turns rate rows into a table by way of a static list of columns, each pairing a heading and
 * alignment with a function that formats its cell. Prefix columns are appended after the fixed
 * ones, and a separate note names the client-bound points by the same numbers the first column
 * shows.
 */
#include "report/rate_table.hpp"

#include <array>
#include <string_view>

#include "report/prefix_cells.hpp"
#include "report/text_format.hpp"

namespace report {
namespace {

struct NumberedRow {
  std::size_t number;  // from 1, in measurement order
  // A reference, not a copy, so a NumberedRow must not outlive the vector its row is in;
  // rate_table builds one just for each append_row call.
  const RateRow& row;
};

struct RatePointColumn {
  std::string_view heading;
  char align;
  std::string (*cell)(const NumberedRow&);
};

// The member pointer is a template argument, so each optional figure gets a plain function that
// fits the cell pointer.
template <auto field>
std::string number(const NumberedRow& r) {
  return format_number(r.row.*field);
}

// An absent verdict shows as "-", so unknown is not mistaken for a no.
std::string verdict(std::optional<bool> v, const char* yes, const char* no) {
  return v ? (*v ? yes : no) : "-";
}

const std::array<RatePointColumn, 16> rate_point_columns = {{
    {"#", 'r', [](const NumberedRow& r) { return std::to_string(r.number); }},
    {"phase", 'l', [](const NumberedRow& r) { return r.row.phase; }},
    {"offered req/s", 'r', number<&RateRow::offered_rps>},
    {"achieved req/s", 'r', number<&RateRow::achieved_rps>},
    {"peak in flight", 'r',
     [](const NumberedRow& r) { return std::to_string(r.row.peak_in_flight); }},
    {"prompts", 'r', [](const NumberedRow& r) { return std::to_string(r.row.num_prompts); }},
    {"completed", 'r', number<&RateRow::completed>},
    {"TTFT p50 ms", 'r', number<&RateRow::ttft_p50_ms>},
    {"TTFT p99 ms", 'r', number<&RateRow::ttft_p99_ms>},
    {"TPOT p99 ms", 'r', number<&RateRow::tpot_p99_ms>},
    {"lag p50 ms", 'r', number<&RateRow::send_lag_p50_ms>},
    {"lag p99 ms", 'r', number<&RateRow::send_lag_p99_ms>},
    {"lag max ms", 'r', number<&RateRow::send_lag_max_ms>},
    {"waited", 'r', number<&RateRow::waited>},
    {"SLO", 'r', [](const NumberedRow& r) { return verdict(r.row.slo_holds, "yes", "no"); }},
    {"client", 'l',
     [](const NumberedRow& r) { return verdict(r.row.client_bound, "BOUND", "ok"); }},
}};

}  // namespace

CellTable rate_table(const std::vector<RateRow>& rows) {
  auto t = empty_table("points rate-points", rate_point_columns);
  for (std::size_t i = 0; i < rows.size(); ++i)
    append_row(t, rate_point_columns, NumberedRow{i + 1, rows[i]},
               rows[i].client_bound.value_or(false) ? "client-bound" : "");
  // One element per row, absent ones included, which keeps the prefix cells lined up with the rows
  // above.
  std::vector<std::optional<PrefixCells>> prefix;
  for (const auto& r : rows) prefix.push_back(r.prefix);
  append_prefix_columns(t, prefix);
  return t;
}

std::optional<std::string> client_bound_note(const std::vector<RateRow>& rows) {
  std::string points;
  // Points 2 and 5 give "#2, #5"; the text stays empty when no row is marked, and then there is no
  // note.
  for (const auto n : client_bound_points(rows))
    points += (points.empty() ? "#" : ", #") + std::to_string(n);
  if (points.empty()) return std::nullopt;
  return "client-bound at " + points +
         ": the p99 send lag passed 1 ms, so the harness, not the engine, was the limit there, "
         "and the harness's lateness is part of those points' latencies";
}

}  // namespace report

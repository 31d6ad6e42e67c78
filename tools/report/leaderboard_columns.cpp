/*
 * Defines what each leaderboard column is headed and how its cell is made, for the shown tables
 * and for the CSV. The column array holds plain function pointers, filled from the small templates
 * above it or from lambdas, and each receives a table and one of its rows. shown_in and in_csv
 * decide which columns apply, and leader_cells walks the array with the first of them to build a
 * table's header, alignment and rows. The text helpers below build on each other: status_text
 * calls status_detail, which calls caveats_text.
 */
#include "report/leaderboard_columns.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "report/text_format.hpp"

namespace report {
namespace {

// Without a precision, to_chars writes the shortest digits that read back as the same double, at
// most 24 characters, so the buffer cannot run out. It adds no terminating NUL, hence the end
// pointer. Absent, infinite and NaN values become an empty field.
std::string exact(std::optional<double> x) {
  if (!x || !std::isfinite(*x)) return "";
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, *x).ptr);
}

// The field is a template argument, not a captured value, so each instantiation is an ordinary
// function whose address fits LeaderColumn's pointers.
template <auto field>
std::string shown_number(const LeaderCell& c) {
  return format_number(c.row.entry.*field);
}

template <auto field>
std::string exact_number(const LeaderCell& c) {
  return exact(c.row.entry.*field);
}

template <auto field>
std::string entry_text(const LeaderCell& c) {
  return c.row.entry.*field;
}

template <auto field>
std::string table_text(const LeaderCell& c) {
  return c.table.*field;
}

// A figure shown rounded and written to the CSV at full precision.
template <auto field>
constexpr LeaderColumn measured(std::string_view heading, std::string_view csv_heading,
                                RunKind kind = RunKind::Any) {
  // The values follow LeaderColumn's member order: not CSV text, no brief cell, not headed by the
  // bar metric, then the kind.
  return {heading, 'r', shown_number<field>, csv_heading, exact_number<field>, false, nullptr,
          false,   kind};
}

}  // namespace

// Array order is column order in every output. A column with a heading needs `cell`, and one with
// a CSV heading needs `csv`, since the writers call them without a null check. The size is
// repeated in the header's declaration, so adding a column means changing both.
const std::array<LeaderColumn, 19> leader_columns = {{
    {"", 'l', nullptr, "bench_version", table_text<&LeaderTable::bench_version>, true},
    {"", 'l', nullptr, "objective", table_text<&LeaderTable::objective>, true},
    {"", 'l', nullptr, "bar_metric", table_text<&LeaderTable::bar_metric>, true},
    {"rank", 'r', [](const LeaderCell& c) { return rank_text(c.row); }, "rank",
     [](const LeaderCell& c) { return c.row.rank ? std::to_string(*c.row.rank) : std::string(); }},
    {"", 'l', nullptr, "shares_rank",
     [](const LeaderCell& c) { return std::string(c.row.shares_rank ? "yes" : "no"); }},
    {"run", 'l', entry_text<&LeaderEntry::name>, "run", entry_text<&LeaderEntry::name>, true},
    {"bar", 'r', shown_number<&LeaderEntry::bar>, "bar_value", exact_number<&LeaderEntry::bar>,
     false, nullptr, true},
    {"cv", 'r', [](const LeaderCell& c) { return band_text(c.row.entry); }, "cv_primary",
     exact_number<&LeaderEntry::cv>},
    measured<&LeaderEntry::c_slo_max>("c_slo_max", "c_slo_max", RunKind::ClosedLoop),
    measured<&LeaderEntry::max_rate_slo_rps>("max rate SLO req/s", "max_rate_slo_rps",
                                             RunKind::Rate),
    measured<&LeaderEntry::saturation_rps>("saturation req/s", "saturation_rps", RunKind::Rate),
    measured<&LeaderEntry::tokens_per_sec_multi>("tok/s multi", "tokens_per_sec_multi"),
    measured<&LeaderEntry::ttft_p99_ms>("TTFT p99 ms", "ttft_p99_ms"),
    measured<&LeaderEntry::avg_power_w>("power W", "avg_power_w"),
    measured<&LeaderEntry::tps_per_watt>("tok/s/W", "tokens_per_watt"),
    {"status", 'l', [](const LeaderCell& c) { return status_text(c.row.entry); }, "status",
     entry_text<&LeaderEntry::status>, true},
    {"", 'l', nullptr, "disqualified_reason",
     [](const LeaderCell& c) { return c.row.entry.reason.value_or(""); }, true},
    {"", 'l', nullptr, "caveats", [](const LeaderCell& c) { return caveats_text(c.row.entry); },
     true},
    {"env", 'l',
     [](const LeaderCell& c) {
       const auto codes = warnings_text(c.row.entry);
       return codes.empty() ? codes : "! " + codes;
     },
     "env_warnings", [](const LeaderCell& c) { return warnings_text(c.row.entry); }, true,
     [](const LeaderCell& c) { return std::string(c.row.entry.env_warnings.empty() ? "" : "!"); }},
}};

// The empty heading is tested first, so a CSV-only column stays hidden whatever its kind.
bool shown_in(const LeaderColumn& c, const LeaderTable& t) {
  if (c.heading.empty()) return false;
  switch (c.kind) {
    case RunKind::Any:
      return true;
    case RunKind::ClosedLoop:
      return !t.rate;
    case RunKind::Rate:
      return t.rate;
  }
  // Reached only by a value outside the enumerators.
  return true;
}

bool in_csv(const LeaderColumn& c, const std::vector<LeaderTable>& tables) {
  if (c.csv_heading.empty()) return false;
  // Only rate columns depend on the tables; c_slo_max stays in the CSV even when every run is a
  // rate run.
  if (c.kind != RunKind::Rate) return true;
  return std::any_of(tables.begin(), tables.end(), [](const LeaderTable& t) { return t.rate; });
}

std::string rank_text(const LeaderRow& row) {
  if (!row.rank) return "-";
  return std::to_string(*row.rank) + (row.shares_rank ? "=" : "");
}

// Two caveats a and b on a flawed run give "caveats: a, b; ranked after the clean runs: <flaw>".
// Commas separate caveats and semicolons separate the parts.
std::string caveats_text(const LeaderEntry& e) {
  std::string out;
  const auto add = [&](const std::string& part) { out += (out.empty() ? "" : "; ") + part; };
  if (!e.caveats.empty()) {
    std::string list;
    for (const auto& c : e.caveats) list += (list.empty() ? "" : ", ") + c;
    add("caveats: " + list);
  }
  if (e.flaw) add("ranked after the clean runs: " + *e.flaw);
  return out;
}

// The separator goes in only when both sides have text, so a reason alone or caveats alone carry
// no stray "; ".
std::string status_detail(const LeaderEntry& e) {
  std::string out = e.reason.value_or("");
  const std::string caveats = caveats_text(e);
  if (!caveats.empty()) out += (out.empty() ? "" : "; ") + caveats;
  return out;
}

std::string status_text(const LeaderEntry& e) {
  if (e.status.empty()) return "no result record";
  const auto detail = status_detail(e);
  return detail.empty() ? e.status : e.status + ": " + detail;
}

// The cv is a fraction, so it is scaled for display: 0.0879 becomes ±8.79%.
std::string band_text(const LeaderEntry& e) {
  if (!e.cv) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "\u00b1%.2f%%", *e.cv * 100);
  return buf;
}

std::string warnings_text(const LeaderEntry& e) {
  std::string out;
  for (const auto& w : e.env_warnings) out += (out.empty() ? "" : ", ") + w;
  return out;
}

// Header and rows filter with the same shown_in test over the same array, which keeps each cell
// under its heading. `align` gains one letter per shown column and `row_class` one entry per row.
CellTable leader_cells(const LeaderTable& t, bool brief) {
  CellTable out;
  out.css_class = "leaderboard";
  for (const auto& c : leader_columns) {
    if (!shown_in(c, t)) continue;
    // With an unknown objective the table has no bar metric, and the column falls back to its own
    // heading.
    out.header.emplace_back(c.headed_by_bar_metric && !t.bar_metric.empty() ? t.bar_metric
                                                                            : c.heading);
    out.align += c.align;
  }
  for (const auto& row : t.rows) {
    auto& cells = out.rows.emplace_back();
    for (const auto& c : leader_columns)
      if (shown_in(c, t)) cells.push_back((brief && c.brief ? c.brief : c.cell)({t, row}));
    out.row_class.push_back(row.rank ? "" : "unranked");
  }
  return out;
}

}  // namespace report

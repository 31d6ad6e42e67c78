/*
 * Assembles the whole page for a run as one string. The run is classed once as a rate run or a
 * ladder, and that choice sets both the extra style rules and the section of charts and points.
 * The diagnostics, the run's facts and, for a run with a result, its columns follow in that order.
 */
#include "report/html_page.hpp"

#include "report/cell_table.hpp"
#include "report/columns.hpp"
#include "report/html_document.hpp"
#include "report/html_escape.hpp"
#include "report/point_rows.hpp"
#include "report/points_table.hpp"
#include "report/rate_charts.hpp"
#include "report/rate_rows.hpp"
#include "report/rate_run.hpp"
#include "report/rate_table.hpp"
#include "report/run_charts.hpp"
#include "report/run_facts.hpp"

namespace report {
namespace {

std::string facts_list(const RunModel& run) {
  const auto items = fact_items(run);
  std::string out = "<dl class=\"facts\">";
  for (const auto& [k, v] : items)
    out += "<dt>" + html_escape(k) + "</dt><dd>" + html_escape(v) + "</dd>";
  return out + "</dl>";
}

// A client-bound point's row stands out: its figures are the harness's.
constexpr std::string_view rate_rules = "tr.client-bound td{background:#fff4e5}\n";

// The rows are computed once and passed to the charts, the table and the note, so the three
// describe the same points.
std::string ladder_section(const RunModel& run) {
  const auto rows = point_rows(run);
  std::string out = "<h2>Charts</h2><div class=\"charts\">\n" + run_charts(rows) + "</div>\n";
  out += "<h2>Points</h2>" + html_table(points_table(rows)) + "\n";
  if (const auto note = goodput_note(rows))
    out += "<p class=\"note\">" + html_escape(*note) + "</p>\n";
  return out;
}

std::string rate_section(const RunModel& run) {
  const auto rows = rate_rows(run);
  std::string out =
      "<h2>Charts</h2><div class=\"charts\">\n" + rate_charts(rows, rate_marks(run)) + "</div>\n";
  out += "<h2>Rate points</h2>" + html_table(rate_table(rows)) + "\n";
  if (const auto note = client_bound_note(rows))
    out += "<p class=\"note\">" + html_escape(*note) + "</p>\n";
  return out;
}

}  // namespace

std::string html_page(const RunModel& run, std::string_view source, std::string_view diagnostics) {
  // Kept in one variable so that the style rules and the section below can't disagree on the kind
  // of run.
  const bool rate = rate_run(run);
  const std::string heading =
      run.result ? run.result->bench_version : std::string("unfinished run");

  // The heading is passed raw because page_open escapes the title itself; escaping it here too
  // would show "&" as "&amp;" in the title.
  std::string out = page_open("morvane-report: " + heading, rate ? rate_rules : "");
  out += "<h1>" + html_escape(heading) + "</h1>";
  out += "<p class=\"sub\">" + html_escape(source) + "</p>\n";
  out += rate ? rate_section(run) : ladder_section(run);
  // Inserted as it is, since it is already HTML; an empty section adds nothing.
  out += diagnostics;
  out += "<h2>Run</h2>" + facts_list(run) + "\n";
  if (run.result) out += "<h2>Columns</h2>" + html_table(columns_table(run.result->columns)) + "\n";
  out += page_close;
  return out;
}

}  // namespace report

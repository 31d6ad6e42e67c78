#include "report/html_page.hpp"

#include "report/cell_table.hpp"
#include "report/columns.hpp"
#include "report/html_document.hpp"
#include "report/html_escape.hpp"
#include "report/point_rows.hpp"
#include "report/points_table.hpp"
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

}  // namespace

std::string html_page(const RunModel& run, std::string_view source, std::string_view diagnostics) {
  const auto rows = point_rows(run);
  const std::string heading =
      run.result ? run.result->bench_version : std::string("unfinished run");

  std::string out = page_open("morvane-report: " + heading);
  out += "<h1>" + html_escape(heading) + "</h1>";
  out += "<p class=\"sub\">" + html_escape(source) + "</p>\n";
  out += "<h2>Charts</h2><div class=\"charts\">\n" + run_charts(rows) + "</div>\n";
  out += "<h2>Points</h2>" + html_table(points_table(rows)) + "\n";
  if (const auto note = goodput_note(rows))
    out += "<p class=\"note\">" + html_escape(*note) + "</p>\n";
  out += diagnostics;
  out += "<h2>Run</h2>" + facts_list(run) + "\n";
  if (run.result) out += "<h2>Columns</h2>" + html_table(columns_table(run.result->columns)) + "\n";
  out += page_close;
  return out;
}

}  // namespace report

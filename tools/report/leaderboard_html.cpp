/*
 * Builds the leaderboard page as one string: a title with the run count, then each table's
 * heading, rows, optional tie note and charts. The table cells come from leader_cells in their
 * full form, and the headings and noise rule are shared with the terminal output. The chart
 * helpers return ready markup, or an empty string when there is nothing to draw, so the page
 * simply concatenates them.
 */
#include "report/leaderboard_html.hpp"

#include "report/cell_table.hpp"
#include "report/html_document.hpp"
#include "report/html_escape.hpp"
#include "report/leaderboard_columns.hpp"
#include "report/leaderboard_text.hpp"
#include "report/pareto.hpp"
#include "report/svg_chart.hpp"

namespace report {
namespace {

std::string pareto_chart(const LeaderTable& t) {
  Series runs{"run", std::string(palette::blue), {}, false, ""};
  // `points` and `runs.points` are filled together, so one index names the same run in both. The
  // frontier flags are read by that index; a run skipped in only one list would mark the wrong
  // points.
  std::vector<TradeOff> points;
  for (const auto& r : t.rows)
    if (r.entry.ttft_p99_ms && r.entry.tokens_per_sec_multi) {
      runs.points.push_back(
          {*r.entry.ttft_p99_ms, *r.entry.tokens_per_sec_multi, true, r.entry.name});
      points.push_back({*r.entry.ttft_p99_ms, *r.entry.tokens_per_sec_multi});
    }
  const auto on = pareto_frontier(points);
  Series frontier{"Pareto frontier", std::string(palette::red), {}, true, "frontier"};
  for (std::size_t i = 0; i < on.size(); ++i)
    if (on[i]) {
      // A copy, so the run keeps its hollow point in the first series while the frontier series
      // gets a filled one.
      auto p = runs.points[i];
      p.hollow = false;
      frontier.points.push_back(p);
    }
  LineChart chart;
  chart.title = "Throughput vs p99 TTFT";
  chart.x_label = "single-stream p99 TTFT (ms)";
  chart.y_label = "peak output tokens/s";
  std::vector<double> xs;
  for (const auto& p : points) xs.push_back(p.latency);
  if (wants_log_scale(xs)) chart.x_scale = Scale::Log;
  chart.series = {std::move(runs), std::move(frontier)};
  return figure(render_line_chart(chart),
                "Each point is one run: its peak output throughput (tokens_per_sec_multi) "
                "against its single-stream p99 TTFT (ttft_p99_ms). Filled red points are on the "
                "Pareto frontier: no other run is both faster and quicker to its first token.");
}

// A run's name short enough to sit under its bar; the tooltip has it too.
std::string bar_label(std::string name) {
  if (name.ends_with(".jsonl")) name.resize(name.size() - 6);
  if (name.size() > 16) {
    // Sizes are in bytes. The cut starts at 15 and steps back over UTF-8 continuation bytes, so a
    // character is never split: if a two-byte character occupies bytes 14 and 15, the cut moves to
    // 14.
    std::size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut) + "\u2026";
  }
  return name;
}

std::string efficiency_chart(const LeaderTable& t) {
  BarChart chart;
  chart.title = "Output tokens per watt";
  chart.y_label = "tokens/s per W";
  chart.x_label = "run";
  chart.color = std::string(palette::green);
  bool any = false;
  for (const auto& r : t.rows) {
    if (!r.entry.tokens_per_sec_multi) continue;
    // A run with throughput but no power still gets an entry, with an empty value. `any` records
    // whether at least one run has a figure; if none does, the chart is dropped.
    chart.bars.push_back({bar_label(r.entry.name), r.entry.tps_per_watt});
    any = any || r.entry.tps_per_watt.has_value();
  }
  if (!any) return {};
  return figure(render_bar_chart(chart),
                "Each bar is one run: its peak output throughput divided by the average GPU "
                "power at that point; n/a where the run read no power.");
}

}  // namespace

std::string leaderboard_html(const std::vector<LeaderTable>& tables) {
  // Counted before the page opens because the title needs the total; unranked rows count too.
  std::size_t runs = 0;
  for (const auto& t : tables) runs += t.rows.size();
  std::string out = page_open("morvane-report: leaderboard of " + std::to_string(runs) + " runs");
  out += "<h1>Leaderboard of " + std::to_string(runs) + " runs</h1>";
  out +=
      "<p class=\"sub\">Runs are ranked only against runs of the same bench_version and "
      "objective.</p>\n";
  for (const auto& t : tables) {
    out += "<h2>" + html_escape(table_heading(t)) + "</h2>" + html_table(leader_cells(t, false)) +
           "\n";
    if (shares_a_rank(t)) out += "<p class=\"note\">" + html_escape(noise_rule_text()) + "</p>\n";
    // Runs without a result record carry no figures to plot, so their table ends here.
    if (t.bench_version.empty()) continue;
    out += "<div class=\"charts\">\n" + pareto_chart(t) + efficiency_chart(t) + "</div>\n";
  }
  out += page_close;
  return out;
}

}  // namespace report

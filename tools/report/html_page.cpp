#include "report/html_page.hpp"

#include <algorithm>
#include <utility>

#include "report/columns.hpp"
#include "report/html_escape.hpp"
#include "report/point_rows.hpp"
#include "report/run_facts.hpp"
#include "report/svg_chart.hpp"
#include "report/text_format.hpp"
#include "suite/v2/suite.hpp"

namespace report {
namespace {

constexpr const char* style_sheet = R"(
body{font-family:system-ui,-apple-system,"Segoe UI",Helvetica,Arial,sans-serif;margin:24px;color:#1d2330;background:#fff}
h1{font-size:20px;margin:0 0 4px}h2{font-size:16px;margin:28px 0 8px}
.sub{color:#5b6475;margin:0 0 16px}
.charts{display:flex;flex-wrap:wrap;gap:16px}
figure{margin:0;border:1px solid #dde1e8;border-radius:6px;padding:8px;background:#fff}
svg.chart{display:block;font-size:11px}
svg .chart-title{font-size:14px;font-weight:600;fill:#1d2330}
svg .plot{fill:#fafbfc;stroke:#c9ced8}
svg .grid{stroke:#e4e7ec;stroke-width:1}
svg .tick,svg .axis-label,svg .legend{fill:#4a5262}
svg .series{stroke-width:2}
svg .ref{stroke-width:1.5;stroke-dasharray:6 4}
svg .ref-label{font-size:11px}
svg .no-data,svg .na{fill:#8a93a3}
table{border-collapse:collapse;font-size:13px}
th,td{border:1px solid #dde1e8;padding:4px 8px;text-align:right;white-space:nowrap}
th{background:#f2f4f7}td.l,th.l{text-align:left}
tr.failed td{color:#b42318}
tr.unranked td{color:#5b6475}
figcaption{font-size:12px;color:#5b6475;max-width:560px;margin-top:4px}
.note{font-size:13px;color:#5b6475;margin:6px 0}
dl{display:grid;grid-template-columns:max-content auto;gap:4px 16px;font-size:14px}
dt{color:#5b6475}dd{margin:0}
pre.diagnostics{font-size:12px;background:#f6f7f9;border:1px solid #dde1e8;padding:8px;overflow-x:auto}
)";

constexpr const char* throughput_color = "#1f77b4";
constexpr const char* ttft_color = "#d62728";
constexpr const char* tpot_color = "#9467bd";
constexpr const char* goodput_color = "#2ca02c";
constexpr const char* power_color = "#ff7f0e";
constexpr const char* slo_color = "#b42318";

using Field = std::optional<double> PointRow::*;

// One series over concurrency: ladder and bisection points joined by a line,
// repeats as rings beside them.
Series concurrency_series(const std::vector<PointRow>& rows, Field field, std::string name,
                          std::string color) {
  Series s;
  s.name = std::move(name);
  s.color = std::move(color);
  for (const auto& r : rows)
    if (const auto& v = r.*field; v && !r.failed)
      s.points.push_back({static_cast<double>(r.concurrency), *v, r.phase == "repeat"});
  return s;
}

Scale concurrency_scale(const std::vector<PointRow>& rows) {
  std::uint32_t lo = 0, hi = 0;
  for (const auto& r : rows) {
    if (r.concurrency == 0) return Scale::Linear;
    lo = lo == 0 ? r.concurrency : std::min(lo, r.concurrency);
    hi = std::max(hi, r.concurrency);
  }
  return lo > 0 && hi / lo >= 4 ? Scale::Log : Scale::Linear;
}

std::string concurrency_chart(const std::vector<PointRow>& rows, std::string title,
                              std::string y_label, Series series, std::vector<RefLine> refs = {}) {
  LineChart chart;
  chart.title = std::move(title);
  chart.x_label = "concurrency";
  chart.y_label = std::move(y_label);
  chart.ref_lines = std::move(refs);
  chart.x_scale = concurrency_scale(rows);
  std::vector<double> ys;
  for (const auto& p : series.points) ys.push_back(p.y);
  for (const auto& r : chart.ref_lines) ys.push_back(r.y);
  if (wants_log_scale(ys)) chart.y_scale = Scale::Log;
  chart.series.push_back(std::move(series));
  return render_line_chart(chart);
}

std::string cell(const std::string& text, bool left = false) {
  return std::string(left ? "<td class=\"l\">" : "<td>") + html_escape(text) + "</td>";
}

std::string points_table(const std::vector<PointRow>& rows) {
  std::string out =
      "<table class=\"points\"><thead><tr><th>#</th><th class=\"l\">phase</th><th>conc</th>"
      "<th>prompts</th><th>completed</th><th>out tok/s</th><th>TTFT p50 ms</th>"
      "<th>TTFT p99 ms</th><th>TPOT p50 ms</th><th>TPOT p99 ms</th><th>goodput req/s</th>"
      "<th>avg power W</th><th>SLO</th></tr></thead><tbody>";
  std::size_t index = 0;
  for (const auto& r : rows) {
    out += r.failed ? "<tr class=\"failed\">" : "<tr>";
    out += cell(std::to_string(++index)) + cell(r.phase + (r.failed ? " (failed)" : ""), true) +
           cell(std::to_string(r.concurrency)) + cell(std::to_string(r.num_prompts)) +
           cell(format_number(r.completed)) + cell(format_number(r.output_throughput)) +
           cell(format_number(r.ttft_p50_ms)) + cell(format_number(r.ttft_p99_ms)) +
           cell(format_number(r.tpot_p50_ms)) + cell(format_number(r.tpot_p99_ms)) +
           cell(format_number(r.goodput_rps)) + cell(format_number(r.avg_power_w)) +
           cell(!r.slo_holds   ? "-"
                : *r.slo_holds ? "yes"
                               : "no");
    out += "</tr>";
  }
  return out + "</tbody></table>";
}

std::string facts_list(const RunModel& run) {
  const auto items = fact_items(run);
  std::string out = "<dl class=\"facts\">";
  for (const auto& [k, v] : items)
    out += "<dt>" + html_escape(k) + "</dt><dd>" + html_escape(v) + "</dd>";
  return out + "</dl>";
}

std::string columns_table(const ResultRecord& result) {
  std::string out =
      "<table class=\"columns\"><thead><tr><th class=\"l\">column</th><th>value</th>"
      "<th class=\"l\">unit</th></tr></thead><tbody>";
  for (const auto& c : result_columns)
    out += "<tr>" + cell(std::string(c.key), true) + cell(column_text(result.columns, c.key)) +
           cell(std::string(c.unit), true) + "</tr>";
  return out + "</tbody></table>";
}

}  // namespace

std::string_view page_style() { return style_sheet; }

std::string html_page(const RunModel& run, std::string_view source, std::string_view diagnostics) {
  const auto rows = point_rows(run);
  const auto& slo = suite::v2::slo;
  const std::string heading =
      run.result ? run.result->bench_version : std::string("unfinished run");

  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  out += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  out += "<title>morvane-report: " + html_escape(heading) + "</title>";
  out += "<style>" + std::string(style_sheet) + "</style></head><body>\n";
  out += "<h1>" + html_escape(heading) + "</h1>";
  out += "<p class=\"sub\">" + html_escape(std::string(source)) + "</p>\n";

  out += "<h2>Charts</h2><div class=\"charts\">\n";
  auto figure = [&](const std::string& svg, const std::string& caption) {
    out += "<figure>" + svg + "<figcaption>" + html_escape(caption) + "</figcaption></figure>\n";
  };
  const std::string each_point =
      "Each point is one measured point of the run (ladder and bisection, joined by the line; "
      "rings are the repeats of the decisive point): ";
  figure(concurrency_chart(rows, "Output throughput vs concurrency", "tokens/s",
                           concurrency_series(rows, &PointRow::output_throughput, "output tok/s",
                                              throughput_color)),
         each_point + "its output tokens per second at that concurrency.");
  figure(concurrency_chart(
             rows, "p99 TTFT vs concurrency", "ms",
             concurrency_series(rows, &PointRow::ttft_p99_ms, "p99 TTFT", ttft_color),
             {{slo.ttft_ms, "SLO TTFT " + format_number(slo.ttft_ms) + " ms", slo_color}}),
         each_point +
             "the 99th percentile of its times to first token; the dashed line is the "
             "latency objective.");
  figure(concurrency_chart(
             rows, "p99 TPOT vs concurrency", "ms",
             concurrency_series(rows, &PointRow::tpot_p99_ms, "p99 TPOT", tpot_color),
             {{slo.tpot_ms, "SLO ITL " + format_number(slo.tpot_ms) + " ms", slo_color}}),
         each_point +
             "the 99th percentile of its times per output token; the dashed line is the "
             "latency objective.");
  figure(
      concurrency_chart(rows, "Goodput vs concurrency", "requests/s",
                        concurrency_series(rows, &PointRow::goodput_rps, "goodput", goodput_color)),
      each_point + "the requests per second that met the latency objective.");
  BarChart power;
  power.title = "Average GPU power per point";
  power.y_label = "W";
  power.color = power_color;
  for (std::size_t i = 0; i < rows.size(); ++i)
    power.bars.push_back({"#" + std::to_string(i + 1) + " c" + std::to_string(rows[i].concurrency),
                          rows[i].avg_power_w});
  figure(render_bar_chart(power),
         "Each bar is one measured point, in the order measured (#n, at concurrency cN): the "
         "average GPU power over its requests; n/a where no power was read.");
  out += "</div>\n";

  out += "<h2>Points</h2>" + points_table(rows) + "\n";
  out += diagnostics;
  out += "<h2>Run</h2>" + facts_list(run) + "\n";
  if (run.result) out += "<h2>Columns</h2>" + columns_table(*run.result) + "\n";
  out += "</body></html>\n";
  return out;
}

}  // namespace report

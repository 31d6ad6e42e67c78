/*
 * Draws a run's points as SVG figures. For each entry of concurrency_charts, run_charts extracts a
 * series, words the caption from it, and hands it to the renderer; the power bars follow. Adding a
 * chart therefore means adding a table entry, not new drawing code.
 */
#include "report/run_charts.hpp"

#include <algorithm>
#include <utility>

#include "report/html_document.hpp"
#include "report/svg_chart.hpp"
#include "report/text_format.hpp"

namespace report {
namespace {

// Failed points and points without this figure leave no mark, so a series may be shorter than the
// rows. Repeats are marked hollow.
Series concurrency_series(const std::vector<PointRow>& rows, const ConcurrencyChart& c) {
  Series s;
  s.name = std::string(c.series);
  s.color = std::string(c.color);
  for (const auto& r : rows)
    if (const auto& v = r.*c.value; v && !r.failed)
      s.points.push_back({static_cast<double>(r.concurrency), *v, r.phase == "repeat"});
  return s;
}

// One concurrency of 0 forces a linear axis, which also lets lo == 0 mean "nothing seen yet". The
// division is on integers: 8 to 31 gives 3 and stays linear, 8 to 32 gives 4 and turns
// logarithmic. With no rows, the lo > 0 test prevents a division by zero.
Scale concurrency_scale(const std::vector<PointRow>& rows) {
  std::uint32_t lo = 0, hi = 0;
  for (const auto& r : rows) {
    if (r.concurrency == 0) return Scale::Linear;
    lo = lo == 0 ? r.concurrency : std::min(lo, r.concurrency);
    hi = std::max(hi, r.concurrency);
  }
  return lo > 0 && hi / lo >= 4 ? Scale::Log : Scale::Linear;
}

std::string concurrency_svg(const std::vector<PointRow>& rows, const ConcurrencyChart& c,
                            Series series) {
  LineChart chart;
  chart.title = std::string(c.title);
  chart.x_label = "concurrency";
  chart.y_label = std::string(c.y_label);
  if (c.objective)
    chart.ref_lines.push_back(
        {c.objective->value,
         "SLO " + std::string(c.objective->name) + " " + format_number(c.objective->value) + " ms",
         std::string(palette::slo_red)});
  chart.x_scale = concurrency_scale(rows);
  std::vector<double> ys;
  for (const auto& p : series.points) ys.push_back(p.y);
  // The objective's line counts towards the choice of scale along with the points.
  for (const auto& r : chart.ref_lines) ys.push_back(r.y);
  // A log axis has no place for 0, and a goodput of 0 is a finding to show.
  const bool zero = std::any_of(ys.begin(), ys.end(), [](double y) { return y <= 0; });
  if (!zero && wants_log_scale(ys)) chart.y_scale = Scale::Log;
  chart.series.push_back(std::move(series));
  return render_line_chart(chart);
}

// Rings are promised only where drawn: the repeats' point records carry
// some figures and not others (no p99 TTFT).
std::string concurrency_caption(const std::vector<PointRow>& rows, const ConcurrencyChart& c,
                                const Series& series) {
  const bool rings = std::any_of(series.points.begin(), series.points.end(),
                                 [](const ChartPoint& p) { return p.hollow; });
  // Failed repeats don't count, so the caption mentions missing figures only when a repeat
  // succeeded.
  const bool repeats = std::any_of(
      rows.begin(), rows.end(), [](const PointRow& r) { return r.phase == "repeat" && !r.failed; });
  std::string caption =
      "Each point is one measured point of the run (ladder and bisection, joined by the line";
  if (rings)
    caption += "; rings are the repeats of the decisive point";
  else if (repeats)
    caption += "; the repeats' records hold no " + std::string(c.series);
  caption += "): " + std::string(c.meaning);
  return caption + (c.objective ? "; the dashed line is the latency objective." : ".");
}

// Unlike the curves, this keeps failed points, so #n stays the row's place in the run. The third
// row at concurrency 16 is labelled "#3 c16".
std::string power_figure(const std::vector<PointRow>& rows) {
  BarChart power;
  power.title = "Average GPU power per point";
  power.y_label = "W";
  power.color = std::string(palette::orange);
  for (std::size_t i = 0; i < rows.size(); ++i)
    power.bars.push_back({"#" + std::to_string(i + 1) + " c" + std::to_string(rows[i].concurrency),
                          rows[i].avg_power_w});
  return figure(render_bar_chart(power),
                "Each bar is one measured point, in the order measured (#n, at concurrency cN): "
                "the average GPU power over its requests; n/a where no power was read.");
}

}  // namespace

std::string run_charts(const std::vector<PointRow>& rows) {
  std::string out;
  for (const auto& c : concurrency_charts) {
    auto series = concurrency_series(rows, c);
    // The caption must be built before the series is moved into concurrency_svg; afterwards its
    // points could be gone and the rings would go unmentioned.
    const auto caption = concurrency_caption(rows, c, series);
    out += figure(concurrency_svg(rows, c, std::move(series)), caption);
  }
  return out + power_figure(rows);
}

}  // namespace report

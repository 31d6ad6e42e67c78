/*
 * Turns a run's engine figures into one line chart over concurrency. The figures are first reduced
 * to one point per concurrency, then each of three readings becomes its own series from the points
 * that have it. The axis scale is chosen from the reduced points, and a run without any gives an
 * empty string instead of an empty chart.
 */
#include "report/engine_view_chart.hpp"

#include <algorithm>

#include "report/svg_chart.hpp"

namespace report {

std::vector<EnginePoint> engine_points(const RunFigures& f) {
  std::vector<EnginePoint> points;
  for (const auto& e : f.engine_points) {
    // Repeats and bisection come back to a concurrency; the chart shows the
    // first time it was measured.
    if (std::ranges::any_of(points, [&](const auto& q) { return q.concurrency == e.concurrency; }))
      continue;
    std::optional<double> kv;
    // The figure is a fraction, while the chart shares one axis between counts and percent: 0.42
    // becomes 42.
    if (e.kv_peak) kv = *e.kv_peak * 100;
    points.push_back({e.concurrency, e.running_max, e.waiting_max, kv});
  }
  return points;
}

std::string engine_view_html(const RunFigures& run) {
  const auto points = engine_points(run);
  if (points.empty()) return "";
  LineChart chart;
  chart.title = "The engine's view vs concurrency";
  chart.x_label = "concurrency";
  chart.y_label = "requests, KV cache %";
  struct Figure {
    const char* name;
    const char* color;
    // A pointer to member lets one loop below build every series; a further reading needs only a
    // row in the table.
    std::optional<double> EnginePoint::*field;
  };
  const Figure figures[] = {{"running (max)", "#1f6feb", &EnginePoint::running_max},
                            {"waiting (max)", "#d1242f", &EnginePoint::waiting_max},
                            {"KV cache peak %", "#8250df", &EnginePoint::kv_peak_percent}};
  // The ladder doubles its concurrency; a base-2 axis spaces its points
  // evenly, as the run's other charts do.
  const auto [lo, hi] = std::ranges::minmax(points, {}, &EnginePoint::concurrency);
  // The division is on integers: 1 to 4 gives 4 and a log axis, 2 to 7 gives 3 and stays linear.
  // The check on the lowest value comes first, as zero can neither divide nor sit on a log axis.
  if (lo.concurrency > 0 && hi.concurrency / lo.concurrency >= 4) chart.x_scale = Scale::Log;
  for (const Figure& f : figures) {
    Series s{f.name, f.color, {}};
    for (const auto& p : points)
      if (p.*f.field) s.points.push_back({static_cast<double>(p.concurrency), *(p.*f.field)});
    if (!s.points.empty()) chart.series.push_back(std::move(s));
  }
  return "<h2>The engine's view</h2><div class=\"charts\"><figure>" + render_line_chart(chart) +
         "<figcaption>From the engine's own metrics page, read while each point ran (the first "
         "measurement of each concurrency); the reasons it gives are among the diagnostics "
         "below.</figcaption></figure></div>\n";
}

}  // namespace report

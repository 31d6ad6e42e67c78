#include "report/engine_view_chart.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "report/svg_chart.hpp"

namespace report {
namespace {

// The number right after `label` in `text`, when there is one.
std::optional<double> number_after(std::string_view text, std::string_view label) {
  const auto at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + label.size());
  double v = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  if (ec != std::errc{} || end == rest.data()) return std::nullopt;
  return v;
}

std::optional<EnginePoint> parse_line(std::string_view line) {
  constexpr std::string_view head = "[bench] point c=";
  if (!line.starts_with(head)) return std::nullopt;
  line.remove_prefix(head.size());
  EnginePoint p;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), p.concurrency);
  if (ec != std::errc{}) return std::nullopt;
  const std::string_view rest(end, static_cast<std::size_t>(line.data() + line.size() - end));
  if (!rest.starts_with(" engine: ")) return std::nullopt;
  p.running_max = number_after(rest, "running ≤ ");
  p.waiting_max = number_after(rest, "waiting ≤ ");
  if (!p.waiting_max && rest.find("nothing waiting") != std::string_view::npos) p.waiting_max = 0;
  p.kv_peak_percent = number_after(rest, "KV cache peak ");
  return p;
}

}  // namespace

std::vector<EnginePoint> engine_points(const Diagnostics& d) {
  std::vector<EnginePoint> points;
  for (const auto& line : d.lines) {
    auto p = parse_line(line);
    if (!p) continue;
    if (std::ranges::any_of(points, [&](const auto& q) { return q.concurrency == p->concurrency; }))
      continue;
    points.push_back(*p);
  }
  return points;
}

std::string engine_view_html(const Diagnostics& d) {
  const auto points = engine_points(d);
  if (points.empty()) return "";
  LineChart chart;
  chart.title = "The engine's view vs concurrency";
  chart.x_label = "concurrency";
  chart.y_label = "requests, KV cache %";
  struct Figure {
    const char* name;
    const char* color;
    std::optional<double> EnginePoint::*field;
  };
  const Figure figures[] = {{"running (max)", "#1f6feb", &EnginePoint::running_max},
                            {"waiting (max)", "#d1242f", &EnginePoint::waiting_max},
                            {"KV cache peak %", "#8250df", &EnginePoint::kv_peak_percent}};
  // The ladder doubles its concurrency; a base-2 axis spaces its points
  // evenly, as the run's other charts do.
  const auto [lo, hi] = std::ranges::minmax(points, {}, &EnginePoint::concurrency);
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

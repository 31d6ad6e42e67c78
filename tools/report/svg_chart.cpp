/*
 * Renders line and bar charts as SVG strings of a fixed size. Both renderers go the same way:
 * open_svg writes the frame, the finite values give an Axis, y_grid and axis_labels draw the
 * scale, the data follows, and each return path closes the svg element. Values become pixels
 * through Axis::at, while spaced_labels thins out labels that would collide. Text and colours
 * taken from the chart pass through html_escape before they reach the markup. SVG paints later
 * elements over earlier ones, so the order of the appends decides what stays visible.
 */
#include "report/svg_chart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/html_escape.hpp"
#include "report/text_format.hpp"

namespace report {
namespace {

// All in pixels. The margins leave a plot of 464 by 224, from x 72 to 536 and from y 44 to 268,
// with the title and legend above it and the tick and axis labels outside its left and lower
// edges.
constexpr double chart_width = 560;
constexpr double chart_height = 320;
constexpr double left = 72;
constexpr double right = 24;
constexpr double chart_top = 44;
constexpr double bottom = 52;
constexpr double plot_left = left;
constexpr double plot_right = chart_width - right;
constexpr double plot_top = chart_top;
constexpr double plot_bottom = chart_height - bottom;
// Tick labels are 11 px; a digit or letter is at most this wide.
constexpr double char_width = 7;
constexpr double label_gap = 6;

std::string coord(double v) {
  if (!std::isfinite(v)) v = 0;  // absurd inputs draw wrongly, never as invalid markup
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Maps values onto a pixel range; log axes map log2 or log10 of the value.
struct Axis {
  Scale scale = Scale::Linear;
  // Read only when scale is Log.
  double base = 10;
  double lo = 0;  // in transformed units
  double hi = 1;
  std::vector<double> ticks;  // in value units

  double transform(double v) const {
    return scale == Scale::Log ? std::log(v) / std::log(base) : v;
  }
  // Check this before calling at with a value that did not help build the axis: zero and negative
  // values have no logarithm to place.
  bool shows(double v) const { return std::isfinite(v) && (scale == Scale::Linear || v > 0); }
  // Maps lo to from and hi to to. SVG counts y downwards, so callers pass plot_bottom first for a
  // y axis. On a base 2 axis from 0 to 5, the value 8 lies at 3/5 of the way, which is x 350.4.
  // Equal lo and hi would divide by zero, hence the widening of flat ranges in linear_axis and
  // log_axis.
  double at(double v, double from, double to) const {
    const double t = (transform(v) - lo) / (hi - lo);
    return from + t * (to - from);
  }
};

// Ticks at 1, 2 or 5 times a power of ten covering [lo, hi]; the range is
// widened to the outer ticks. Ranges a double cannot step through evenly
// get their two ends as ticks.
std::vector<double> nice_ticks(double lo, double hi, double& out_lo, double& out_hi) {
  // Aims at about five steps and needs hi above lo. For 0 to 87, raw is 17.4, mag 10 and norm
  // 1.74, which picks a step of 20 and ticks from 0 to 100.
  const double raw = (hi - lo) / 5;
  const double mag = std::pow(10, std::floor(std::log10(raw)));
  const double norm = raw / mag;
  const double step = (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * mag;
  out_lo = std::floor(lo / step) * step;
  out_hi = std::ceil(hi / step) * step;
  const double count = std::round((out_hi - out_lo) / step);
  // A sound step gives fewer than ten intervals, so a count above 50 means the arithmetic broke
  // down, as it can when the range overflows or is tiny beside its ends.
  if (!std::isfinite(count) || count < 1 || count > 50 || !(out_hi > out_lo)) {
    out_lo = lo;
    out_hi = hi;
    return {lo, hi};
  }
  std::vector<double> ticks;
  for (int i = 0; i <= static_cast<int>(count); ++i) {
    const double t = out_lo + step * i;
    // Rounding in the sum can leave a minute remainder where the tick is meant to be 0, and the
    // label would show it.
    ticks.push_back(std::fabs(t) < step / 1e9 ? 0.0 : t);
  }
  return ticks;
}

// values must not be empty, as the smallest and largest are read through iterators straight away.
Axis linear_axis(const std::vector<double>& values, bool from_zero) {
  Axis a;
  double lo = *std::min_element(values.begin(), values.end());
  double hi = *std::max_element(values.begin(), values.end());
  if (from_zero) lo = std::min(lo, 0.0);
  // Gives a flat range some height: values that are all 5 span 5 to 10, and all zeros span 0 to 1.
  // With from_zero the 5s already span 0 to 5 and are left alone.
  if (hi == lo) hi = lo + (lo == 0 ? 1 : std::fabs(lo));
  a.ticks = nice_ticks(lo, hi, a.lo, a.hi);
  return a;
}

// Needs at least one positive finite value; others are ignored. The ends move out to whole powers
// of base, so 1, 4 and 32 in base 2 give lo 0 and hi 5.
Axis log_axis(const std::vector<double>& values, double base, bool ticks_at_values) {
  Axis a;
  a.scale = Scale::Log;
  a.base = base;
  std::vector<double> pos;
  for (double v : values)
    if (v > 0 && std::isfinite(v)) pos.push_back(v);
  const double mn = *std::min_element(pos.begin(), pos.end());
  const double mx = *std::max_element(pos.begin(), pos.end());
  a.lo = std::floor(a.transform(mn));
  a.hi = std::ceil(a.transform(mx));
  // A single value on an exact power, such as 8 in base 2, gives 3 for both ends.
  if (a.hi <= a.lo) a.hi = a.lo + 1;
  if (ticks_at_values) {
    a.ticks = pos;
    std::sort(a.ticks.begin(), a.ticks.end());
    // unique drops only equal neighbours, hence the sort before it. With more than ten distinct
    // values the ticks fall back to powers of the base.
    a.ticks.erase(std::unique(a.ticks.begin(), a.ticks.end()), a.ticks.end());
    if (a.ticks.size() <= 10) return a;
    a.ticks.clear();
  }
  // Holds the ticks to eleven at most: a span of 24 powers gives a stride of 3 and nine ticks.
  const double stride = std::max(1.0, std::ceil((a.hi - a.lo) / 10));
  for (double e = a.lo; e <= a.hi; e += stride) a.ticks.push_back(std::pow(base, e));
  return a;
}

// Values a log axis can place; a linear axis takes every finite one.
std::vector<double> placeable(const std::vector<double>& values, Scale scale) {
  std::vector<double> out;
  for (double v : values)
    if (std::isfinite(v) && (scale == Scale::Linear || v > 0)) out.push_back(v);
  return out;
}

void open_svg(std::string& out, const std::string& title) {
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" viewBox=\"0 0 " +
         coord(chart_width) + " " + coord(chart_height) + "\" width=\"" + coord(chart_width) +
         "\" height=\"" + coord(chart_height) + "\" role=\"img\">";
  out += "<title>" + html_escape(title) + "</title>";
  out += "<text class=\"chart-title\" x=\"" + coord(plot_left) + "\" y=\"22\">" +
         html_escape(title) + "</text>";
  out += "<rect class=\"plot\" x=\"" + coord(plot_left) + "\" y=\"" + coord(plot_top) +
         "\" width=\"" + coord(plot_right - plot_left) + "\" height=\"" +
         coord(plot_bottom - plot_top) + "\"/>";
}

void no_data(std::string& out, const std::string& what) {
  out += "<text class=\"no-data\" x=\"" + coord((plot_left + plot_right) / 2) + "\" y=\"" +
         coord((plot_top + plot_bottom) / 2) + "\" text-anchor=\"middle\">" + html_escape(what) +
         "</text>";
}

void y_grid(std::string& out, const Axis& y) {
  for (double t : y.ticks) {
    const double py = y.at(t, plot_bottom, plot_top);
    // Half a pixel of slack keeps a tick on the edge that rounding has pushed just outside.
    if (py < plot_top - 0.5 || py > plot_bottom + 0.5) continue;
    out += "<line class=\"grid\" x1=\"" + coord(plot_left) + "\" x2=\"" + coord(plot_right) +
           "\" y1=\"" + coord(py) + "\" y2=\"" + coord(py) + "\"/>";
    out += "<text class=\"tick\" x=\"" + coord(plot_left - 6) + "\" y=\"" + coord(py + 4) +
           "\" text-anchor=\"end\">" + html_escape(format_number(t)) + "</text>";
  }
}

void axis_labels(std::string& out, const std::string& x_label, const std::string& y_label) {
  out += "<text class=\"axis-label\" x=\"" + coord((plot_left + plot_right) / 2) + "\" y=\"" +
         coord(chart_height - 12) + "\" text-anchor=\"middle\">" + html_escape(x_label) + "</text>";
  // The label is turned about its own anchor point, so it reads upwards and stays centred on the
  // plot's height.
  const double cy = (plot_top + plot_bottom) / 2;
  out += "<text class=\"axis-label\" x=\"16\" y=\"" + coord(cy) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 16 " + coord(cy) + ")\">" +
         html_escape(y_label) + "</text>";
}

}  // namespace

// Works from the left, keeping a label when it clears the last one kept by label_gap; centres must
// ascend. Take two-character labels at 72, 100 and 110, each reaching 7 px either way. The second
// starts at 93, past the 85 it needs, and is kept. The last starts at 103 but needs 113, so the
// second gives way to it. The first is never dropped, so two labels alone are both kept however
// close they are.
std::vector<bool> spaced_labels(const std::vector<double>& centres,
                                const std::vector<std::size_t>& chars) {
  const std::size_t n = std::min(centres.size(), chars.size());
  std::vector<bool> keep(n, false);
  if (n == 0) return keep;
  const auto half = [&](std::size_t i) { return char_width * static_cast<double>(chars[i]) / 2; };
  const auto apart = [&](std::size_t a, std::size_t b) {
    return centres[b] - half(b) >= centres[a] + half(a) + label_gap;
  };
  std::vector<std::size_t> kept = {0};
  for (std::size_t i = 1; i + 1 < n; ++i)
    if (apart(kept.back(), i)) kept.push_back(i);
  if (n > 1) {
    // The last label names the top of the range: make room for it.
    while (kept.size() > 1 && !apart(kept.back(), n - 1)) kept.pop_back();
    kept.push_back(n - 1);
  }
  for (auto i : kept) keep[i] = true;
  return keep;
}

// Weighs only positive finite values: 1 and 100 stay linear, 1 and 101 do not, and a zero among
// them has no say.
bool wants_log_scale(const std::vector<double>& values) {
  const auto pos = placeable(values, Scale::Log);
  if (pos.size() < 2) return false;
  const auto [mn, mx] = std::minmax_element(pos.begin(), pos.end());
  return *mx / *mn > 100;
}

std::string render_line_chart(const LineChart& chart) {
  std::string out;
  open_svg(out, chart.title);

  // A point with one bad coordinate is left out whole, so its good one does not stretch the other
  // axis.
  std::vector<double> xs, ys;
  for (const auto& s : chart.series)
    for (const auto& p : s.points)
      if (std::isfinite(p.x) && std::isfinite(p.y)) {
        xs.push_back(p.x);
        ys.push_back(p.y);
      }
  // Whether there is data is judged on the points alone, before reference lines and marks join the
  // ranges, so a chart with nothing but those still says "no data".
  const auto x_values = placeable(xs, chart.x_scale);
  auto y_values = placeable(ys, chart.y_scale);
  if (x_values.empty() || y_values.empty()) {
    no_data(out, "no data");
    axis_labels(out, chart.x_label, chart.y_label);
    return out + "</svg>";
  }
  for (const auto& r : chart.ref_lines)
    if (std::isfinite(r.y) && (chart.y_scale == Scale::Linear || r.y > 0)) y_values.push_back(r.y);
  // Marks widen the x range so that they fall inside the plot. On a log axis they also become
  // ticks, as long as log_axis places its ticks at the values.
  auto x_range = x_values;
  for (const auto& m : chart.x_marks)
    if (std::isfinite(m.x) && (chart.x_scale == Scale::Linear || m.x > 0)) x_range.push_back(m.x);

  // Both value lists are known to be non-empty here, as the axis builders require.
  const Axis x =
      chart.x_scale == Scale::Log ? log_axis(x_range, 2, true) : linear_axis(x_range, false);
  const Axis y =
      chart.y_scale == Scale::Log ? log_axis(y_values, 10, false) : linear_axis(y_values, true);
  y_grid(out, y);
  std::vector<double> tick_px;
  std::vector<std::string> tick_text;
  std::vector<std::size_t> tick_chars;
  for (double t : x.ticks) {
    const double px = x.at(t, plot_left, plot_right);
    if (px < plot_left - 0.5 || px > plot_right + 0.5) continue;
    out += "<line class=\"grid\" x1=\"" + coord(px) + "\" x2=\"" + coord(px) + "\" y1=\"" +
           coord(plot_top) + "\" y2=\"" + coord(plot_bottom) + "\"/>";
    tick_px.push_back(px);
    tick_text.push_back(format_number(t));
    tick_chars.push_back(tick_text.back().size());
  }
  // Labels wait until all tick positions are known, because spaced_labels may drop an earlier
  // label in favour of the last. Every tick in the plot has its grid line all the same.
  const auto keep = spaced_labels(tick_px, tick_chars);
  for (std::size_t i = 0; i < keep.size(); ++i)
    if (keep[i])
      out += "<text class=\"tick\" x=\"" + coord(tick_px[i]) + "\" y=\"" + coord(plot_bottom + 16) +
             "\" text-anchor=\"middle\">" + html_escape(tick_text[i]) + "</text>";
  axis_labels(out, chart.x_label, chart.y_label);

  for (const auto& r : chart.ref_lines) {
    if (!y.shows(r.y)) continue;
    const double py = y.at(r.y, plot_bottom, plot_top);
    out += "<line class=\"ref\" x1=\"" + coord(plot_left) + "\" x2=\"" + coord(plot_right) +
           "\" y1=\"" + coord(py) + "\" y2=\"" + coord(py) + "\" stroke=\"" + html_escape(r.color) +
           "\"/>";
    out += "<text class=\"ref-label\" x=\"" + coord(plot_right - 4) + "\" y=\"" + coord(py - 5) +
           "\" text-anchor=\"end\" fill=\"" + html_escape(r.color) + "\">" + html_escape(r.label) +
           "</text>";
  }

  for (const auto& m : chart.x_marks) {
    if (!x.shows(m.x)) continue;
    const double px = x.at(m.x, plot_left, plot_right);
    out += "<line class=\"ref x-mark\" x1=\"" + coord(px) + "\" x2=\"" + coord(px) + "\" y1=\"" +
           coord(plot_top) + "\" y2=\"" + coord(plot_bottom) + "\" stroke=\"" +
           html_escape(m.color) + "\"/>";
    // The label reads upwards along the line, clear of the legend and the ticks.
    const double ly = plot_bottom - 6;
    out += "<text class=\"ref-label\" x=\"" + coord(px - 4) + "\" y=\"" + coord(ly) +
           "\" text-anchor=\"start\" transform=\"rotate(-90 " + coord(px - 4) + " " + coord(ly) +
           ")\" fill=\"" + html_escape(m.color) + "\">" + html_escape(m.label) + "</text>";
  }

  double legend_x = plot_left;
  for (const auto& s : chart.series) {
    const std::string color = html_escape(s.color);
    // Leaves out points an axis cannot place, such as a zero on a log scale, before either the
    // line or the markers are drawn.
    std::vector<ChartPoint> shown;
    for (const auto& p : s.points)
      if (x.shows(p.x) && y.shows(p.y)) shown.push_back(p);
    if (s.joined) {
      // Hollow points stay out of the line and appear only as markers with a white fill.
      std::vector<ChartPoint> line;
      for (const auto& p : shown)
        if (!p.hollow) line.push_back(p);
      // Points may come in any order, and the line has to run from left to right. The stable sort
      // keeps points with the same x in the order given.
      std::stable_sort(line.begin(), line.end(),
                       [](const ChartPoint& a, const ChartPoint& b) { return a.x < b.x; });
      // With fewer than two solid points there is no line to draw, and only markers can show the
      // series.
      if (line.size() >= 2) {
        out += "<polyline class=\"series\" fill=\"none\" stroke=\"" + color + "\" points=\"";
        for (std::size_t i = 0; i < line.size(); ++i)
          out += (i ? " " : "") + coord(x.at(line[i].x, plot_left, plot_right)) + "," +
                 coord(y.at(line[i].y, plot_bottom, plot_top));
        out += "\"/>";
      }
    }
    if (s.markers)
      for (const auto& p : shown) {
        const std::string marker_class =
            s.marker_class.empty() ? "marker" : "marker " + html_escape(s.marker_class);
        out += "<circle class=\"" + marker_class + "\" cx=\"" +
               coord(x.at(p.x, plot_left, plot_right)) + "\" cy=\"" +
               coord(y.at(p.y, plot_bottom, plot_top)) + "\" r=\"4\" stroke=\"" + color +
               "\" fill=\"" + (p.hollow ? std::string("#ffffff") : color) + "\"><title>" +
               html_escape((p.label.empty() ? s.name : p.label) + " at " + format_number(p.x) +
                           ": " + format_number(p.y)) +
               "</title></circle>";
      }
    out += "<rect class=\"legend-swatch\" x=\"" + coord(legend_x) + "\" y=\"" +
           coord(plot_top - 14) + "\" width=\"10\" height=\"10\" fill=\"" + color + "\"/>";
    out += "<text class=\"legend\" x=\"" + coord(legend_x + 14) + "\" y=\"" + coord(plot_top - 5) +
           "\">" + html_escape(s.name) + "</text>";
    // 14 px for the swatch and its gap, 7 px for each character and 10 px before the next entry: a
    // name of 4 characters moves legend_x on by 52.
    legend_x += 24 + 7.0 * static_cast<double>(s.name.size());
  }
  return out + "</svg>";
}

// A bar without a finite value keeps its place and is marked "n/a", so the positions still match
// the list of bars given. Only when no bar has a value is the whole plot replaced by a message.
std::string render_bar_chart(const BarChart& chart) {
  std::string out;
  open_svg(out, chart.title);
  std::vector<double> values;
  for (const auto& b : chart.bars)
    if (b.value && std::isfinite(*b.value)) values.push_back(*b.value);
  if (values.empty()) {
    no_data(out, chart.bars.empty() ? "no points" : "no power readings");
    axis_labels(out, chart.x_label, chart.y_label);
    return out + "</svg>";
  }
  const Axis y = linear_axis(values, true);
  y_grid(out, y);
  axis_labels(out, chart.x_label, chart.y_label);

  // There is at least one bar here, since values was not empty, so the division holds. Eight bars
  // give bands of 58 px and bars 40.6 px wide, the first centred at x 101.
  const double band = (plot_right - plot_left) / static_cast<double>(chart.bars.size());
  const double width = std::max(2.0, band * 0.7);
  std::vector<double> label_px;
  std::vector<std::size_t> label_chars;
  for (std::size_t i = 0; i < chart.bars.size(); ++i) {
    label_px.push_back(plot_left + band * (static_cast<double>(i) + 0.5));
    label_chars.push_back(chart.bars[i].label.size());
  }
  // Positions and lengths were gathered for all bars, those without a value included, so
  // keep_label can be indexed by bar.
  const auto keep_label = spaced_labels(label_px, label_chars);
  const std::string color = html_escape(chart.color);
  for (std::size_t i = 0; i < chart.bars.size(); ++i) {
    const auto& b = chart.bars[i];
    const double cx = plot_left + band * (static_cast<double>(i) + 0.5);
    if (b.value && std::isfinite(*b.value)) {
      const double top = y.at(*b.value, plot_bottom, plot_top);
      // linear_axis was asked to include 0, so y.lo is at most 0 and base is the zero line. A
      // negative value ends below that line, hence the min and fabs around it: a rect is given by
      // its upper edge and a height that must not be negative.
      const double base = y.at(std::max(0.0, y.lo), plot_bottom, plot_top);
      out += "<rect class=\"bar\" x=\"" + coord(cx - width / 2) + "\" y=\"" +
             coord(std::min(top, base)) + "\" width=\"" + coord(width) + "\" height=\"" +
             coord(std::fabs(base - top)) + "\" fill=\"" + color + "\"><title>" +
             html_escape(b.label + ": " + format_number(b.value)) + "</title></rect>";
    } else {
      out += "<text class=\"na\" x=\"" + coord(cx) + "\" y=\"" + coord(plot_bottom - 6) +
             "\" text-anchor=\"middle\">n/a</text>";
    }
    if (keep_label[i])
      out += "<text class=\"tick\" x=\"" + coord(cx) + "\" y=\"" + coord(plot_bottom + 16) +
             "\" text-anchor=\"middle\">" + html_escape(b.label) + "</text>";
  }
  return out + "</svg>";
}

}  // namespace report

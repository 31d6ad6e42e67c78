#pragma once
// Small self-contained SVG charts: lines and markers over a concurrency axis,
// and bars per point. Every text is escaped; the output is inline SVG markup.
#include <optional>
#include <string>
#include <vector>

namespace report {

struct ChartPoint {
  double x = 0;
  double y = 0;
  bool hollow = false;  // drawn as a ring (a repeated measurement)
  std::string label{};  // names the point in its tooltip; the series name when empty
};

struct Series {
  std::string name;
  std::string color;  // CSS colour
  std::vector<ChartPoint> points;
  bool joined = true;          // draw a line through the filled points, in x order
  std::string marker_class{};  // added to the markers' class, for styling and tests
  bool markers = true;         // false: the line alone, a guide rather than measurements
};

struct RefLine {
  double y = 0;
  std::string label;
  std::string color;
};

// A value marked across the x axis as a dashed vertical line.
struct XMark {
  double x = 0;
  std::string label;
  std::string color;
};

enum class Scale { Linear, Log };

struct LineChart {
  std::string title;
  std::string x_label;
  std::string y_label;
  std::vector<Series> series;
  std::vector<RefLine> ref_lines;
  std::vector<XMark> x_marks;
  Scale x_scale = Scale::Linear;  // Log: base 2, ticks at the x values
  Scale y_scale = Scale::Linear;  // Log: base 10
};

struct Bar {
  std::string label;
  std::optional<double> value;  // absent: no bar, a "n/a" mark
};

struct BarChart {
  std::string title;
  std::string x_label = "point";
  std::string y_label;
  std::string color;
  std::vector<Bar> bars;
};

std::string render_line_chart(const LineChart& chart);
std::string render_bar_chart(const BarChart& chart);

// Which tick labels to draw so none runs into another: `centres` are the
// labels' x positions in pixels, ascending, `chars` their lengths. The first
// and the last label are always kept; others are dropped where they would
// come closer than a small gap to a kept one.
std::vector<bool> spaced_labels(const std::vector<double>& centres,
                                const std::vector<std::size_t>& chars);

// Whether values spread over more than two decades, so a log axis reads
// better; non-positive values are left out.
bool wants_log_scale(const std::vector<double>& values);

}  // namespace report

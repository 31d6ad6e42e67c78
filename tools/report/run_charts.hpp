#pragma once
// The charts of one run's page, each in a figure whose caption says what its
// marks are: one per figure of the points against concurrency, then the
// power of every point.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/html_document.hpp"
#include "report/point_rows.hpp"
#include "suite/v2/suite.hpp"

namespace report {

// A latency objective drawn across a chart as a dashed line.
struct ChartObjective {
  std::string_view name;  // "TTFT", "TPOT"
  double value = 0;
};

// One chart of a point figure against concurrency: ladder and bisection
// points joined by a line, repeats as rings beside them.
struct ConcurrencyChart {
  std::string_view title;
  std::string_view y_label;
  std::string_view series;  // the legend's name of the figure
  std::optional<double> PointRow::*value;
  std::string_view color;
  std::string_view meaning;  // what one point's value is, for the caption
  std::optional<ChartObjective> objective = std::nullopt;
};

// The charts in the order the page shows them.
inline constexpr std::array<ConcurrencyChart, 4> concurrency_charts = {{
    {"Output throughput vs concurrency", "tokens/s", "output tok/s", &PointRow::output_throughput,
     palette::blue, "its output tokens per second at that concurrency"},
    {"p99 TTFT vs concurrency", "ms", "p99 TTFT", &PointRow::ttft_p99_ms, palette::red,
     "the 99th percentile of its times to first token",
     ChartObjective{"TTFT", suite::v2::slo.ttft_ms}},
    {"p99 TPOT vs concurrency", "ms", "p99 TPOT", &PointRow::tpot_p99_ms, palette::purple,
     "the 99th percentile of its times per output token",
     ChartObjective{"TPOT", suite::v2::slo.tpot_ms}},
    {"Goodput vs concurrency", "requests/s", "goodput", &PointRow::goodput_rps, palette::green,
     "the requests per second that met the latency objectives, as goodput_rps counts them: 0 "
     "where too few of its prompts were good requests, no mark at concurrency 1 or with too few "
     "prompts"},
}};

// The figures, ready for the page.
std::string run_charts(const std::vector<PointRow>& rows);

}  // namespace report

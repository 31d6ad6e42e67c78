#include "report/engine_view_chart.hpp"

#include <gtest/gtest.h>

#include <string>

#include "recorded_run.hpp"
#include "report/figures.hpp"

namespace {

// The engine's view of a ladder: c=1 idle, c=64 measured twice (the second
// time without its KV figure), c=2 with every figure missing, and a point's
// failures between them.
TEST(ReportEngineView, TakesTheFirstMeasurementOfEachConcurrency) {
  const auto figures =
      report::figures_from_lines(report_test::recorded_lines("engine_view_figures.jsonl"));
  const auto points = report::engine_points(figures);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].concurrency, 1u);
  EXPECT_EQ(points[0].running_max, 1.0);
  EXPECT_EQ(points[0].waiting_max, 0.0);  // nothing waiting is a figure, not a missing one
  EXPECT_EQ(points[0].kv_peak_percent, 4.0);
  EXPECT_EQ(points[1].concurrency, 64u);
  EXPECT_EQ(points[1].running_max, 24.0);
  EXPECT_EQ(points[1].waiting_max, 40.0);
  EXPECT_EQ(points[1].kv_peak_percent, 97.0);
  EXPECT_EQ(points[2].concurrency, 2u);
  EXPECT_FALSE(points[2].running_max);
  EXPECT_FALSE(points[2].waiting_max);
  EXPECT_FALSE(points[2].kv_peak_percent);
}

// The chart these figures make is the one the harness's engine lines made
// before it wrote figures: runs read the same either way.
TEST(ReportEngineView, ChartsTheFiguresAsBefore) {
  const auto figures =
      report::figures_from_lines(report_test::recorded_lines("engine_view_figures.jsonl"));
  EXPECT_EQ(report::engine_view_html(figures),
            report_test::recorded_text("engine_view_chart.html"));
}

TEST(ReportEngineView, NoEngineFiguresNoChart) {
  const std::vector<std::vector<std::string>> runs = {
      {},
      {R"({"kind":"caveat","caveat":"engine_page_unread","concurrency":null})"},
      {R"({"kind":"engine_point","concurrency":null,"running_max":3})"},
  };
  for (const auto& lines : runs)
    EXPECT_EQ(report::engine_view_html(report::figures_from_lines(lines)), "")
        << testing::PrintToString(lines);
}

}  // namespace

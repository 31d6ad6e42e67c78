#include "report/engine_view_chart.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "report/diagnostics.hpp"

namespace {

// The "[bench] " lines of a standard error text, as the report keeps them.
report::Diagnostics bench_lines(std::string_view text) {
  report::Diagnostics d;
  while (!text.empty()) {
    const auto end = text.find('\n');
    report::take_stderr_line(d, text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return d;
}

TEST(ReportEngineView, ReadsTheEnginesPointLinesOncePerConcurrency) {
  const auto d = bench_lines(
      "[bench] NVML unavailable — power/throttle/VRAM columns will be null\n"
      "[bench] point c=1 engine: running ≤ 1 (mean 1.0), nothing waiting, KV cache peak 4 %, "
      "3905 tokens generated (harness: 3905)\n"
      "[bench] point c=8: 2 of 100 requests failed: 2 × HTTP 500 \"x\"\n"
      "[bench] point c=64 engine: running ≤ 24 (mean 24.0), waiting ≤ 40 (mean 38.7), KV cache "
      "peak 97 %\n"
      "[bench] point c=64 engine: running ≤ 20 (mean 19.0), waiting ≤ 30 (mean 28.7)\n"
      "[bench] point c=2 engine: 3 reads skipped\n");
  const auto points = report::engine_points(d);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].concurrency, 1u);
  EXPECT_EQ(points[0].waiting_max, 0.0);
  EXPECT_EQ(points[1].concurrency, 64u);
  EXPECT_EQ(points[1].running_max, 24.0);
  EXPECT_EQ(points[1].waiting_max, 40.0);
  EXPECT_EQ(points[1].kv_peak_percent, 97.0);
  EXPECT_FALSE(points[2].running_max);
  const auto html = report::engine_view_html(d);
  EXPECT_NE(html.find("<svg"), std::string::npos);
  EXPECT_NE(html.find("waiting (max)"), std::string::npos);
  EXPECT_EQ(report::engine_view_html(bench_lines("[bench] why: x\n")), "");
}

}  // namespace

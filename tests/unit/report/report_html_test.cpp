/*
 * Checks the HTML report and the parts it is built from: text escaping, SVG charts, axis scales
 * and tick labels. Page tests turn recorded or hand-written JSON lines into a RunModel and pass it
 * to html_page; chart tests fill chart structures directly. The output is mostly checked by
 * searching for and counting pieces of markup, so class names, attribute order and title wording
 * matter here, and changing them in the renderer means changing them in these tests.
 */
#include "report/html_escape.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "report/html_page.hpp"
#include "report/run_charts.hpp"
#include "report/svg_chart.hpp"
#include "unit/report/recorded_run.hpp"

namespace report {
namespace {

// The search resumes one character after each match, so overlapping matches would count too; the
// tags searched for here cannot overlap themselves.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HtmlEscape, Table) {
  // Control characters other than tab and newline, direction controls and invalid bytes each
  // become U+FFFD, the bytes EF BF BD. Existing entities get no special treatment, so "&amp;" is
  // escaped again. The NUL case passes its length, 3 + 1 + 4 + 1 = 9, because the constructor
  // would otherwise stop at the NUL. Some literals are split so that a following `b` or `c` is not
  // read as part of a hex escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a & b \"q\"", "a &amp; b &quot;q&quot;"},
      {"&amp;", "&amp;amp;"},
      {"tab\tnew\nline", "tab\tnew\nline"},
      {std::string("nul\0bell\x07", 9),
       "nul\xEF\xBF\xBD"
       "bell\xEF\xBF\xBD"},
      {"ünïcødé →", "ünïcødé →"},
      // Bidirectional controls: overrides, embeddings, isolates and marks.
      {"a\u202Eb\u202Ac",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c"},
      {"\u2066x\u2069", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"\u200F\u061C", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Their neighbours in the code table stay.
      {"\u202F\u2030\u2065", "\u202F\u2030\u2065"},
      // A stray lead byte before an override hides neither.
      {"\xE2\xE2\x80\xAE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xff", "\xEF\xBF\xBD"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(html_escape(in), want) << in;
}

TEST(HtmlPage, RecordedRunHasEveryChartAndTable) {
  const auto page = html_page(read_run(report_test::recorded_text(report_test::kServingRun)),
                              "serving_run.jsonl");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_EQ(count(page, "<svg "), 5u);
  EXPECT_EQ(count(page, "class=\"ref\""), 2u);  // the two SLO lines
  EXPECT_NE(page.find("SLO TTFT 1000 ms"), std::string::npos);
  EXPECT_NE(page.find("SLO TPOT 50 ms"), std::string::npos);
  EXPECT_EQ(count(page, "<polyline"), 4u);
  EXPECT_EQ(count(page, "class=\"bar\""), 8u);
  // One table has a header and eight rows, the other a header and 24 rows, 34 in all. Rows with a
  // class are counted separately because their opening tag is spelled differently.
  EXPECT_EQ(count(page, "<tr>") + count(page, "<tr class="), 1u + 8u + 1u + 24u);
  // Self-contained: the SVG namespace is the only address in the page.
  EXPECT_EQ(count(page, "http"), count(page, "xmlns=\"http://www.w3.org/2000/svg\""));
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  // This looks through the page's words as well as its numbers, so a caption containing these
  // three letters would fail it.
  EXPECT_EQ(page.find("nan"), std::string::npos);
}

TEST(HtmlPage, RecordTextCannotBreakOutOfItsPlace) {
  RunModel run;
  const std::string hostile = R"(<\/svg><script>alert(1)<\/script>\u202e\u2067\" onload=\"x)";
  apply_line(run, R"({"concurrency":2,"event":"point","num_prompts":100,"phase":")" + hostile +
                      R"(","summary":{"output_throughput":5.0}})");
  apply_line(run, R"({"bench_version":")" + hostile + R"(","columns":{"pruned_bar_metric":")" +
                      hostile +
                      R"("},"event":"result","status":"ok","metrics":{"disqualified_reason":")" +
                      hostile + R"(","env_warnings":[")" + hostile + R"("]}})");
  // If the pasted JSON did not parse there would be no result, and the searches for bad markup
  // would pass without testing much.
  ASSERT_TRUE(run.result);
  const auto page = html_page(run, hostile);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("\" onload"), std::string::npos);
  // One closing tag for each of the five charts; an unescaped copy of the text would add more.
  EXPECT_EQ(count(page, "</svg>"), 5u);
  // The text went in at six places: phase, version, bar metric, disqualification reason, warning
  // and page name. Six escaped copies show that it was displayed, not dropped.
  EXPECT_GE(count(page, "&lt;script&gt;"), 6u);
  EXPECT_EQ(page.find("\u202E"), std::string::npos);
  EXPECT_EQ(page.find("\u2067"), std::string::npos);
}

TEST(HtmlPage, RunWithoutPointsStillDrawsEmptyCharts) {
  // An empty model has no points and no result, so each of the five charts must fall back to its
  // no-data form.
  const auto page = html_page(RunModel{}, "standard input");
  EXPECT_EQ(count(page, "<svg "), 5u);
  EXPECT_EQ(count(page, "class=\"no-data\""), 5u);
  EXPECT_NE(page.find("unfinished (no result record)"), std::string::npos);
}

// Values no real run produces must still give well-formed markup.
TEST(SvgChart, ExtremeValuesGiveFiniteCoordinates) {
  // The first set's span overflows a double, and the second starts at the smallest positive one.
  // 1e16 and 1e16 + 2 are neighbouring doubles, so no value lies between them. Equal or single
  // values have a span of zero, and zero and negative values have no logarithm.
  const std::vector<std::vector<double>> value_sets = {
      {1e308, -1e308}, {5e-324, 1e300}, {1e16, 1e16 + 2}, {0, 0}, {-5, -5}, {42}};
  for (const auto& values : value_sets) {
    for (const auto scale : {Scale::Linear, Scale::Log}) {
      LineChart chart;
      chart.y_scale = scale;
      chart.x_scale = scale;
      Series s;
      for (std::size_t i = 0; i < values.size(); ++i)
        s.points.push_back({static_cast<double>(i + 1), values[i]});
      chart.series.push_back(s);
      chart.ref_lines.push_back({50, "SLO", "#000"});
      const auto svg = render_line_chart(chart);
      // A coordinate that is not finite would be printed as "nan" or "inf", so searching the
      // markup finds it wherever it arises.
      EXPECT_EQ(svg.find("nan"), std::string::npos) << values.front();
      EXPECT_EQ(svg.find("inf"), std::string::npos) << values.front();
      EXPECT_TRUE(svg.ends_with("</svg>"));
    }
    // Bars take no scale here, so one pass per value set is enough.
    BarChart bars;
    for (double v : values) bars.bars.push_back({"p", v});
    const auto svg = render_bar_chart(bars);
    EXPECT_EQ(svg.find("nan"), std::string::npos) << values.front();
    EXPECT_EQ(svg.find("inf"), std::string::npos) << values.front();
  }
}

TEST(SvgChart, LogScaleOnlyForWideSpreads) {
  // A ratio of 50 stays linear and 250 goes logarithmic. Values of 0 or less are left out of the
  // ratio: {0, 0.1, 1000} is judged on 0.1 and 1000.
  EXPECT_FALSE(wants_log_scale({1, 50}));
  EXPECT_TRUE(wants_log_scale({0.2, 50}));
  EXPECT_FALSE(wants_log_scale({0, -1, 50}));  // one placeable value
  EXPECT_TRUE(wants_log_scale({0, 0.1, 1000}));
}

// A value marked across the x axis widens the axis to hold it; a guide line
// draws no markers of its own.
TEST(SvgChart, XMarksFitOnTheAxisAndGuidesHaveNoMarkers) {
  LineChart chart;
  Series measured{"measured", "#111111", {{1, 1}, {2, 2}, {4, 3}}};
  Series guide{"guide", "#222222", {{1, 1}, {2, 2}, {4, 4}}};
  guide.markers = false;
  chart.series = {measured, guide};
  // The data ends at x = 4, so without widening the axis this mark would fall outside the plot.
  chart.x_marks.push_back({10, "mark 10", "#333333"});
  const auto svg = render_line_chart(chart);
  // Three circles are the measured points alone; the guide's three points add a line but no
  // circles.
  EXPECT_EQ(count(svg, "<circle"), 3u);
  EXPECT_EQ(count(svg, "<polyline"), 2u);
  // The `re` delimiter is needed because the pattern itself contains `)"`, which would end a plain
  // raw string.
  const std::regex mark(R"re(<line class="ref x-mark" x1="([0-9.]+)")re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, mark));
  EXPECT_LE(std::stod(m[1]), 536.0);  // the plot's right edge
  // As the largest x on the axis, the mark must land towards the right-hand side.
  EXPECT_GT(std::stod(m[1]), 400.0);
  EXPECT_NE(svg.find(">mark 10</text>"), std::string::npos);
}

TEST(SpacedLabels, Table) {
  struct Case {
    const char* name;
    std::vector<double> centres;
    // Label lengths in characters; the widths are worked out from these, and the centres are in
    // pixels.
    std::vector<std::size_t> chars;
    std::vector<bool> want;
  };
  // In each non-empty row the first and last labels are kept, and those between give way. In the
  // crowded row, 110 is 10 px from 100 and is dropped; 125 is then measured against 100, not
  // against the dropped label, and its 25 px is enough.
  const std::vector<Case> cases = {
      {"none", {}, {}, {}},
      {"one", {100}, {2}, {true}},
      {"far apart", {100, 200, 300}, {2, 2, 2}, {true, true, true}},
      // Two-digit labels are 14 px wide and need 6 px between them: 20 px.
      {"just apart", {100, 120}, {2, 2}, {true, true}},
      {"crowded middle dropped", {100, 110, 125, 200}, {2, 2, 2, 2}, {true, false, true, true}},
      {"last wins over its neighbour", {100, 200, 210}, {2, 2, 2}, {true, false, true}},
      {"long labels need more room", {100, 150}, {8, 8}, {true, true}},
      {"longer still", {100, 150, 200}, {10, 10, 10}, {true, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(spaced_labels(c.centres, c.chars), c.want) << c.name;
}

// The demo's ladder and bisection: 32, 36, 40 and 48 crowd a log axis.
TEST(SvgChart, ConcurrencyTickLabelsNeverOverlap) {
  LineChart chart;
  chart.x_scale = Scale::Log;
  Series s;
  for (double c : {1, 2, 4, 8, 16, 32, 36, 40, 48, 64}) s.points.push_back({c, c * 10});
  chart.series.push_back(s);
  const auto svg = render_line_chart(chart);
  // y="284.0" is the row of x-axis labels, which keeps y-axis ticks out of the match; a change to
  // the chart's height or margins has to be followed here.
  const std::regex tick(R"re(<text class="tick" x="([0-9.]+)" y="284.0"[^>]*>([^<]*)</text>)re");
  std::vector<std::pair<double, std::string>> labels;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator();
       ++it)
    labels.emplace_back(std::stod((*it)[1]), (*it)[2]);
  // Ten points are drawn. Requiring five labels stops the loop from passing on an empty list and
  // makes front() and back() valid.
  ASSERT_GE(labels.size(), 5u);
  EXPECT_EQ(labels.front().second, "1");
  EXPECT_EQ(labels.back().second, "64");
  for (std::size_t i = 1; i < labels.size(); ++i) {
    // Half the width of each neighbour at 7 px a character: "32" and "64" need 3.5 * 4 = 14 px
    // between centres. This tests for overlap alone, without the extra 6 px gap.
    const double room =
        3.5 * static_cast<double>(labels[i - 1].second.size() + labels[i].second.size());
    EXPECT_GE(labels[i].first - labels[i - 1].first, room)
        << labels[i - 1].second << " and " << labels[i].second;
  }
}

// With 6 % of the requests failed, the page's goodput is 0 where the
// harness's is: on the chart, in the table and under it.
TEST(HtmlPage, FailedRequestsShowGoodputZero) {
  const auto page = html_page(read_run(report_test::recorded_text(report_test::kFailedRequestsRun)),
                              "failed_requests_run.jsonl");
  EXPECT_EQ(count(page, "<title>goodput at 8: 0</title>"), 3u);  // the point and its repeats
  EXPECT_EQ(count(page, "<title>goodput at 2: 0</title>"), 1u);
  // The title is cut off after the colon so that any value at c=1 would match, while the colon
  // keeps 16 from matching.
  EXPECT_EQ(count(page, "<title>goodput at 1:"), 0u);  // not judged at c=1
  EXPECT_EQ(count(page, "<td>p99 yes, 94/100 good</td>"), 1u);
  EXPECT_EQ(count(page, "<p class=\"note\">goodput 0 at #2, #3, #4, #5:"), 1u);
}

// A log axis cannot place 0, so a chart holding a goodput of 0 stays linear
// however far apart the others are.
TEST(RunCharts, ZeroGoodputKeepsALinearAxis) {
  std::vector<PointRow> rows(3);
  // The positive values alone, 1 and 500, are far enough apart to ask for a log axis, so it is the
  // 0 that must prevent it.
  const double goodput[] = {0.0, 1.0, 500.0};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].phase = "ladder";
    // Gives concurrencies 2, 4 and 8, which the titles below refer to.
    rows[i].concurrency = 2u << i;
    rows[i].goodput_rps = goodput[i];
  }
  const auto charts = run_charts(rows);
  // A title for the zero shows that the point was drawn rather than dropped.
  EXPECT_EQ(count(charts, "<title>goodput at 2: 0</title>"), 1u);
  EXPECT_EQ(count(charts, "<title>goodput at 8: 500</title>"), 1u);
}

TEST(HtmlPage, EveryChartSaysWhatItsPointsAre) {
  const auto page = html_page(read_run(report_test::recorded_text(report_test::kServingRun)),
                              "serving_run.jsonl");
  EXPECT_EQ(count(page, "<figure>"), 5u);
  // The same count as the figures, so no chart is left without a caption.
  EXPECT_EQ(count(page, "<figcaption>Each "), 5u);
}

// The repeats' records carry throughput, p99 TPOT and goodput but no p99
// TTFT: a caption promises rings only where the chart draws them.
TEST(HtmlPage, CaptionsPromiseRepeatRingsOnlyWhereDrawn) {
  const auto page = html_page(read_run(report_test::recorded_text(report_test::kServingRun)),
                              "serving_run.jsonl");
  std::vector<std::string> with_rings;
  // Walks the page one figure at a time, so that a ring in one chart cannot vouch for the caption
  // of another.
  for (auto at = page.find("<figure>"); at != std::string::npos;) {
    const auto end = page.find("</figure>", at);
    const auto fig = page.substr(at, end - at);
    // A ring is recognised by its white fill, so no other shape in a chart may use that colour in
    // this spelling.
    const bool drawn = fig.find("fill=\"#ffffff\"") != std::string::npos;
    const bool promised = fig.find("rings are the repeats") != std::string::npos;
    // Equality catches both faults: rings without a mention and a mention without rings.
    EXPECT_EQ(drawn, promised) << fig.substr(fig.find("<figcaption>"));
    // 7 is the length of "<title>". The first title in a figure is the chart's own; those of its
    // points come later.
    const auto title = fig.find("<title>") + 7;
    if (drawn) with_rings.push_back(fig.substr(title, fig.find("</title>", title) - title));
    at = page.find("<figure>", end);
  }
  EXPECT_EQ(with_rings,
            (std::vector<std::string>{"Output throughput vs concurrency", "p99 TPOT vs concurrency",
                                      "Goodput vs concurrency"}));
  // The apostrophe is searched for as an entity because captions are escaped like other text.
  EXPECT_NE(page.find("the repeats&#39; records hold no p99 TTFT"), std::string::npos);
}

}  // namespace
}  // namespace report

#include "report/prefix_cells.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <optional>
#include <string>
#include <vector>

#include "report/html_page.hpp"
#include "report/rate_rows.hpp"
#include "report/summary_text.hpp"
#include "unit/report/recorded_run.hpp"

namespace report {
namespace {

using report_test::line_starting;
using report_test::recorded_lines;
using report_test::recorded_text;

constexpr const char* kSessionsRun = "sessions_run.jsonl";
constexpr const char* kTraceRun = "trace_run.jsonl";

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// Runs without a workload of their own must read exactly as before, so the
// columns appear only where the point records carry the figures.
TEST(PrefixColumns, AppearOnlyWhereThePointsCarryThem) {
  struct Case {
    const char* file;
    bool hit;
    bool turns;
  };
  const std::vector<Case> cases = {
      {kSessionsRun, true, true},
      {kTraceRun, true, false},  // a trace has no turns
      {report_test::kServingRun, false, false},
      {report_test::kFailedRequestsRun, false, false},
      {report_test::kRateRun, false, false},
  };
  for (const auto& c : cases) {
    const auto run = read_run(recorded_text(c.file));
    const auto text = summary_text(run);
    const auto page = html_page(run, c.file);
    EXPECT_EQ(has(text, "  cache hit %"), c.hit) << c.file;
    EXPECT_EQ(has(page, "<th>cache hit %</th>"), c.hit) << c.file;
    EXPECT_EQ(has(text, "TTFT 1st p50 ms  TTFT 1st p99 ms  TTFT later p50 ms  TTFT later p99 ms"),
              c.turns)
        << c.file;
    EXPECT_EQ(has(page, "<th>TTFT later p99 ms</th>"), c.turns) << c.file;
  }
}

TEST(PrefixColumns, SessionsPointsShowHitShareAndTurnLatencies) {
  const auto text = summary_text(read_run(recorded_text(kSessionsRun)));
  // Shares of 0.754 and 0.779; the turn figures from the point records, as the
  // result's ladder entries do not repeat them.
  EXPECT_TRUE(line_starting(text, "  1  ladder")
                  .ends_with("  yes         75.4            30.09            74.15              "
                             "40.29              40.95"))
      << line_starting(text, "  1  ladder");
  EXPECT_TRUE(line_starting(text, "  2  ladder")
                  .ends_with("77.9            29.14            "
                             "30.62              40.47              "
                             "41.23"))
      << line_starting(text, "  2  ladder");
}

// A trace's point is phase "trace" in its record and a plain rate point in
// the result's blob: it is still one point, read whole from the blob.
TEST(PrefixColumns, ATraceIsOnePointWhateverArrived) {
  const auto lines = recorded_lines(kTraceRun);
  ASSERT_EQ(lines.size(), 6u);  // warmup, probe, trace, the point, capacity, result
  struct Case {
    const char* name;
    std::vector<std::size_t> dropped;
    bool full;
    bool prefix;
  };
  const std::vector<Case> cases = {
      {"whole run", {}, true, true},
      {"before the result", {5}, false, true},
      {"point record lost", {3}, true, false},
  };
  for (const auto& c : cases) {
    RunModel run;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (std::find(c.dropped.begin(), c.dropped.end(), i) == c.dropped.end())
        apply_line(run, lines[i]);
    const auto rows = rate_rows(run);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].phase, "trace") << c.name;
    EXPECT_EQ(rows[0].full_metrics, c.full) << c.name;
    EXPECT_EQ(rows[0].prefix.has_value(), c.prefix) << c.name;
    if (c.prefix) {
      EXPECT_EQ(rows[0].prefix->hit_share, 0.827) << c.name;
    }
  }
}

TEST(PrefixCells, ReadFromTheSummary) {
  struct Case {
    const char* summary;
    bool present;
    std::optional<double> share;
    std::optional<double> later_p99;
  };
  const std::vector<Case> cases = {
      {R"({"completed":3.0})", false, {}, {}},
      // The engine reported no cached tokens: the figures are there, unknown.
      {R"({"cached_prompt_tokens":null,"cached_prompt_share":null,"ttft_first_turn_p50_ms":null,)"
       R"("ttft_first_turn_p99_ms":null,"ttft_later_turns_p50_ms":null,"ttft_later_turns_p99_ms":null})",
       true,
       {},
       {}},
      {R"({"cached_prompt_share":0,"ttft_later_turns_p99_ms":12.5})", true, 0.0, 12.5},
      {R"({"cached_prompt_share":"0.5"})", true, {}, {}},
  };
  for (const auto& c : cases) {
    const auto cells = prefix_cells(boost::json::parse(c.summary).as_object());
    ASSERT_EQ(cells.has_value(), c.present) << c.summary;
    if (!cells) continue;
    EXPECT_EQ(cells->hit_share, c.share) << c.summary;
    EXPECT_EQ(cells->ttft_later_p99_ms, c.later_p99) << c.summary;
  }
}

TEST(PrefixCells, RowsWithoutFiguresShowDashes) {
  CellTable t;
  t.header = {"#"};
  t.align = "r";
  t.rows = {{"1"}, {"2"}, {"3"}, {"4"}};
  const std::vector<std::optional<PrefixCells>> cells = {
      PrefixCells{0.0, 10.0, 20.0, 5.0, 7.25}, PrefixCells{1.0, {}, {}, {}, {}}, PrefixCells{},
      std::nullopt,  // its record was lost; the result's entry has no prefix figures
  };
  append_prefix_columns(t, cells);
  EXPECT_EQ(t.header.size(), 6u);
  EXPECT_EQ(t.align, "rrrrrr");
  const std::vector<std::vector<std::string>> want = {
      {"1", "0.0", "10", "20", "5", "7.25"},
      {"2", "100.0", "-", "-", "-", "-"},
      {"3", "-", "-", "-", "-", "-"},
      {"4", "-", "-", "-", "-", "-"},
  };
  EXPECT_EQ(t.rows, want);
}

}  // namespace
}  // namespace report

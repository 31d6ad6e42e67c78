/*
 * Checks how the record lines of a benchmark run are read into a RunModel and how that model
 * becomes the rows of a points table. Lines go in through apply_line in stream order, and the
 * model gathers phases, points, counters and the result. point_rows then joins the streamed points
 * with the ladder and failed points of the result, so the tests feed it runs with and without that
 * record. A recorded run ends in its result, so dropping the last line gives an unfinished run.
 */
#include "report/run_model.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "report/point_rows.hpp"
#include "unit/report/recorded_run.hpp"

namespace report {
namespace {

using report_test::kServingRun;
using report_test::recorded_lines;
using report_test::recorded_text;

struct LineCase {
  const char* name;
  std::string line;
  LineKind kind;
};

TEST(ApplyLine, SortsRecordsFromEverythingElse) {
  // Reused below with a trailing carriage return, cut in half and written twice: the stray \r is
  // tolerated, but an incomplete object, or text after a complete one, makes the line unreadable.
  const std::string point =
      R"({"concurrency":4,"event":"point","num_prompts":120,"phase":"ladder","summary":{"completed":120.0}})";
  // The skipped cases probe the field checks too: 4294967296 is 2^32, one more than a 32-bit
  // unsigned concurrency can hold, and the byte \xff cannot occur in UTF-8. The 10000 nested
  // arrays are balanced, so they test depth and not syntax.
  const std::vector<LineCase> cases = {
      {"phase", R"({"event":"phase","phase":"ladder"})", LineKind::Phase},
      {"phase named under \"name\"", R"({"event":"phase","name":"rate"})", LineKind::Phase},
      {"point", point, LineKind::Point},
      {"point with CRLF ending", point + "\r", LineKind::Point},
      {"result",
       R"({"bench_version":"v","columns":{},"event":"result","metrics":{},"status":"ok"})",
       LineKind::Result},
      {"blank", "   ", LineKind::Blank},
      {"diagnostic line", "[bench] harness failure: boom", LineKind::Skipped},
      {"truncated record", point.substr(0, point.size() / 2), LineKind::Skipped},
      {"two records on one line", point + point, LineKind::Skipped},
      {"array", "[1,2]", LineKind::Skipped},
      {"no event", R"({"phase":"ladder"})", LineKind::Skipped},
      {"unknown event", R"({"event":"vision_compatibility"})", LineKind::Skipped},
      {"phase without name", R"({"event":"phase","phase":3})", LineKind::Skipped},
      {"negative concurrency",
       R"({"concurrency":-1,"event":"point","num_prompts":1,"phase":"ladder","summary":{}})",
       LineKind::Skipped},
      {"concurrency beyond 32 bits",
       R"({"concurrency":4294967296,"event":"point","num_prompts":1,"phase":"ladder","summary":{}})",
       LineKind::Skipped},
      {"fractional prompt count",
       R"({"concurrency":1,"event":"point","num_prompts":1.5,"phase":"ladder","summary":{}})",
       LineKind::Skipped},
      {"summary not an object",
       R"({"concurrency":1,"event":"point","num_prompts":1,"phase":"ladder","summary":null})",
       LineKind::Skipped},
      {"result without metrics",
       R"({"bench_version":"v","columns":{},"event":"result","status":"ok"})", LineKind::Skipped},
      {"deep nesting", std::string(10000, '[') + std::string(10000, ']'), LineKind::Skipped},
      {"invalid UTF-8", "{\"event\":\"phase\",\"phase\":\"\xff\"}", LineKind::Skipped},
  };
  for (const auto& c : cases) {
    RunModel run;
    const auto outcome = apply_line(run, c.line);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    const bool skipped = c.kind == LineKind::Skipped;
    EXPECT_EQ(outcome.note.empty(), !skipped) << c.name;
    EXPECT_EQ(run.skipped, skipped ? 1u : 0u) << c.name;
    // A skipped line counts in lines as well as in skipped, while a blank one counts in neither
    // and leaves no note.
    EXPECT_EQ(run.lines, c.kind == LineKind::Blank ? 0u : 1u) << c.name;
  }
}

// The kind stays Result although a note comes with it, so a note alone does not tell a caller that
// the line was skipped.
TEST(ApplyLine, ALaterResultReplacesTheFirstWithANote) {
  RunModel run;
  apply_line(run,
             R"({"bench_version":"a","columns":{},"event":"result","metrics":{},"status":"ok"})");
  const auto second = apply_line(
      run,
      R"({"bench_version":"b","columns":{},"event":"result","metrics":{},"status":"dominated"})");
  EXPECT_EQ(second.kind, LineKind::Result);
  EXPECT_FALSE(second.note.empty());
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.result->status, "dominated");
}

TEST(ReadRun, RecordedRunGivesPhasesPointsAndResult) {
  const auto run = read_run(recorded_text(kServingRun));
  // The phase record says "repeats" while a point measured in it carries "repeat" (points[7]), so
  // the two names cannot be matched by plain equality.
  EXPECT_EQ(run.phases, (std::vector<std::string>{"warmup", "probe", "ladder", "bisection",
                                                  "repeats", "capacity"}));
  ASSERT_EQ(run.points.size(), 8u);
  EXPECT_EQ(run.points[3].phase, "bisection");
  EXPECT_EQ(run.points[3].concurrency, 5u);
  EXPECT_EQ(run.points[7].phase, "repeat");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.result->status, "ok");
  EXPECT_EQ(run.result->bench_version, "bench-v2:balanced+sampled-s20260711@a8632ab32385a894");
  EXPECT_EQ(run.skipped, 0u);
  // The result record does not change the current phase: it remains the last one announced.
  EXPECT_EQ(current_phase(run), "capacity");
}

// Rows of the recorded run: ladder and bisection points carry the full
// metrics of the result's ladder, repeats only their summaries.
TEST(PointRows, FullMetricsFromTheResultSummariesForRepeats) {
  const auto rows = point_rows(read_run(recorded_text(kServingRun)));
  ASSERT_EQ(rows.size(), 8u);
  // Rows keep the order of measurement, so 8 stands before 2 and 7 comes three times. The first
  // six are backed by the result, the last two are repeats.
  const std::vector<std::uint32_t> concurrencies = {1, 8, 2, 5, 6, 7, 7, 7};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].concurrency, concurrencies[i]) << i;
    EXPECT_EQ(rows[i].full_metrics, i < 6) << i;
    EXPECT_EQ(rows[i].ttft_p99_ms.has_value(), i < 6) << i;
    EXPECT_TRUE(rows[i].tpot_p99_ms) << i;
    EXPECT_EQ(rows[i].avg_power_w, 400.0) << i;
  }
  EXPECT_EQ(rows[3].phase, "bisection");
  EXPECT_DOUBLE_EQ(*rows[3].ttft_p99_ms, 615.88827359);
  // slo_holds has three states: comparing with false demands a verdict that exists and is
  // negative, whereas the EXPECT_FALSE on row 6 demands that there is no verdict.
  EXPECT_EQ(rows[1].slo_holds, false);  // p99 TTFT above 1000 ms at c=8
  EXPECT_EQ(rows[0].slo_holds, true);
  EXPECT_FALSE(rows[6].slo_holds);  // a summary lacks p99 TTFT
}

TEST(PointRows, UnfinishedRunShowsSummariesOnly) {
  auto lines = recorded_lines(kServingRun);
  lines.pop_back();  // the result record
  RunModel run;
  for (const auto& l : lines) apply_line(run, l);
  const auto rows = point_rows(run);
  ASSERT_EQ(rows.size(), 8u);
  for (const auto& r : rows) {
    EXPECT_FALSE(r.full_metrics);
    EXPECT_TRUE(r.ttft_p50_ms);
    EXPECT_FALSE(r.ttft_p99_ms);
  }
}

// A point record lost from the stream still shows, from the result, in its
// place; the points after it keep their order.
TEST(PointRows, PointLostFromTheStreamComesFromTheResult) {
  auto lines = recorded_lines(kServingRun);
  RunModel run;
  // The filter matches raw text, so it depends on the recording writing these two keys side by
  // side without spaces. If it dropped no line or several, the size check after the loop would
  // stop the test.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("\"concurrency\":2,\"event\":\"point\"") == std::string::npos)
      apply_line(run, lines[i]);
  ASSERT_EQ(run.points.size(), 7u);
  const auto rows = point_rows(run);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[2].concurrency, 2u);
  EXPECT_TRUE(rows[2].full_metrics);
  EXPECT_EQ(rows[3].concurrency, 5u);
}

// Failed points exist only in the result; each goes after its phase's rows.
TEST(PointRows, FailedPointsSitAtTheEndOfTheirPhase) {
  RunModel run;
  // The bisection flag decides where a failed point belongs: c=8 has false and joins the ladder,
  // c=2 has true and joins the bisection. The adjacent literals of the result form one line, as
  // apply_line takes a whole record at a time.
  for (
      const char* line : {
          R"({"concurrency":1,"event":"point","num_prompts":15,"phase":"ladder","summary":{}})",
          R"({"concurrency":3,"event":"point","num_prompts":100,"phase":"bisection","summary":{}})",
          R"({"concurrency":3,"event":"point","num_prompts":100,"phase":"repeat","summary":{}})",
          R"({"bench_version":"v","columns":{},"event":"result","status":"ok","metrics":{)"
          R"("ladder":[{"concurrency":1,"num_prompts":15,"power":{"avg_w":null,"max_w":null},"result":{"completed":15}},)"
          R"({"bisection":true,"concurrency":3,"num_prompts":100,"power":{"avg_w":null,"max_w":null},"result":{"completed":100}}],)"
          R"("failed_points":[{"bisection":false,"concurrency":8,"num_prompts":200},)"
          R"({"bisection":true,"concurrency":2,"num_prompts":100}]}})",
      })
    ASSERT_NE(apply_line(run, line).kind, LineKind::Skipped) << line;
  const auto rows = point_rows(run);
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& r : rows) got.emplace_back(r.phase + (r.failed ? "!" : ""), r.concurrency);
  EXPECT_EQ(
      got, (std::vector<std::pair<std::string, std::uint32_t>>{
               {"ladder", 1}, {"ladder!", 8}, {"bisection", 3}, {"bisection!", 2}, {"repeat", 3}}));
  // The failed point's entry in the result has no figures, so point_rows has to supply both zeros
  // itself.
  EXPECT_EQ(rows[1].completed, 0.0);
  EXPECT_EQ(rows[1].goodput_rps, 0.0);  // measured at a size that counts, nothing good
}

// Each row's goodput is the one goodput_rps counts: none at c=1, 0 where too
// few prompts were good. A point record has no good count; its completed
// count bounds it, which settles the 6 %-failed points before the result is in
// and the repeats after.
TEST(PointRows, GoodputIsTheOneTheHeadlineCounts) {
  using report_test::kFailedRequestsRun;
  // Empty and 0 differ: empty means that the goodput is not judged, 0 that the point was judged
  // and falls short.
  constexpr auto none = std::nullopt;
  struct Case {
    const char* name;
    const char* run;
    bool with_result;
    std::vector<std::optional<double>> goodput;
  };
  // Where 6 of 100 requests failed, at most 94 can be good, short of the 99 % needed. The last two
  // cases therefore expect the same zeros with and without the result.
  const Case cases[] = {
      {"latency broken at c=8, c=1 not judged",
       kServingRun,
       true,
       {none, 0.0, 9.128827000856637, 7.548779258345327, 7.2680701328360255, 7.3465181075863475,
        7.326759786384423, 7.192669286587726}},
      {"6 % failed from c=2 on", kFailedRequestsRun, true, {none, 0.0, 0.0, 0.0, 0.0}},
      {"6 % failed, records only", kFailedRequestsRun, false, {none, 0.0, 0.0, 0.0, 0.0}},
  };
  for (const auto& c : cases) {
    auto lines = recorded_lines(c.run);
    if (!c.with_result) lines.pop_back();
    RunModel run;
    for (const auto& l : lines) apply_line(run, l);
    const auto rows = point_rows(run);
    ASSERT_EQ(rows.size(), c.goodput.size()) << c.name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].goodput_rps, c.goodput[i]) << c.name << " #" << i + 1;
      // An empty optional does not equal 0.0, so goodput_short is expected to be false for the
      // unjudged c=1 point and true just for the zeros.
      EXPECT_EQ(rows[i].goodput_short, c.goodput[i] == 0.0) << c.name << " #" << i + 1;
    }
  }
}

}  // namespace
}  // namespace report

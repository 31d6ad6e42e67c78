/*
 * Checks the plain text that a RunModel is rendered into: the full summary with its points table,
 * facts and columns, the one-line status, and the line for a single record. The tests build the
 * model from recorded or hand-written lines and compare much of the output to the character, so
 * padding and rounding are part of what they fix. A record line describes the record just read, so
 * apply_line has to run on the same model first.
 */
#include "report/summary_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/columns.hpp"
#include "report/progress.hpp"
#include "report/text_format.hpp"
#include "unit/report/recorded_run.hpp"

namespace report {
namespace {

using report_test::kServingRun;
using report_test::line_starting;
using report_test::recorded_lines;
using report_test::recorded_text;

// The search resumes one character after the last hit, so overlapping hits count: "aa" occurs
// twice in "aaa". An empty search text gives text.size() + 1.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SummaryText, RecordedRun) {
  const auto text = summary_text(read_run(recorded_text(kServingRun)));
  // Full metrics for a bisection point, summary figures for a repeat, the
  // failed latency objective at c=8.
  EXPECT_EQ(line_starting(text, "  4  bisection"),
            "  4  bisection     5      100        100     2134.8       610.45       615.89        "
            "0.199        0.255           7.55          400  yes");
  EXPECT_EQ(line_starting(text, "  8  repeat"),
            "  8  repeat        7      100        100     2034.1       910.43            -        "
            "    -        0.694           7.19          400    -");
  EXPECT_TRUE(line_starting(text, "  2  ladder").ends_with("  no"));

  const std::vector<std::string> facts = {
      "  status        ok",
      "  bench_version bench-v2:balanced+sampled-s20260711@a8632ab32385a894",
      "  objective     serving",
      "  c_slo_max     7",
      "  truncated     plateau",
      "  env warnings  none",
      "  primary       goodput_rps = 9.13 (cv_primary 0.0115)",
  };
  // The added newline pins the end of the value: without it, the fact "c_slo_max     7" would also
  // be found in a line showing 70.
  for (const auto& f : facts) EXPECT_EQ(count(text, f + "\n"), 1u) << f;
  // The space after the key keeps a column from being satisfied by a longer key that starts with
  // the same letters.
  for (const auto& c : result_columns)
    EXPECT_EQ(line_starting(text, "  " + std::string(c.key) + " ").empty(), false) << c.key;
  EXPECT_EQ(line_starting(text, "  goodput_rps "),
            "  goodput_rps                           9.13  req/s");
  EXPECT_EQ(line_starting(text, "  vram_peak_gb "),
            "  vram_peak_gb                            80  GB");
}

// 6 % of the requests failed at every point from c=2 on; the rest were fast.
// The harness's goodput_rps is 0, and so is every figure the summary shows.
TEST(SummaryText, FailedRequestsGiveGoodputZeroThroughout) {
  const auto lines = recorded_lines(report_test::kFailedRequestsRun);
  RunModel run;
  for (const auto& l : lines) apply_line(run, l);
  const auto text = summary_text(run);
  // The p99 verdict stays, as c_slo_max counts it; the good count says why
  // the goodput is 0.
  EXPECT_TRUE(
      line_starting(text, "  3  ladder").ends_with("  0            -   p99 yes, 94/100 good"))
      << line_starting(text, "  3  ladder");
  EXPECT_TRUE(
      line_starting(text, "  4  repeat").ends_with("  0            -                      -"))
      << line_starting(text, "  4  repeat");
  // The numbers are 1-based rows: #1 is missing because c=1 is not judged, and #3, with 94 of 100
  // good, is below 99 %.
  EXPECT_EQ(count(text,
                  "  (goodput 0 at #2, #3, #4, #5: fewer than 99% of the prompts completed "
                  "within both latency objectives, which goodput_rps requires)\n"),
            1u);
  // Latency and goodput are judged separately: c_slo_max still reaches 8 although the goodput
  // there is 0.
  EXPECT_EQ(count(text, "  c_slo_max     8\n"), 1u);
  EXPECT_EQ(count(text,
                  "  primary       goodput_rps = 0 (cv_primary 0.0879, of goodputs "
                  "goodput_rps does not count)\n"),
            1u);

  // No result has been read into this model: the fifth line is a point record, and its completed
  // count alone caps the good requests low enough to settle the goodput at 0.
  RunModel live;
  for (std::size_t i = 0; i < 4; ++i) apply_line(live, lines[i]);
  EXPECT_TRUE(record_line(live, apply_line(live, lines[4]).kind, 0).ends_with(" goodput=0"));
}

TEST(SummaryText, UnfinishedRunSaysSoAndShowsNoColumns) {
  auto lines = recorded_lines(kServingRun);
  lines.resize(5);  // warmup, probe, ladder and two points
  RunModel run;
  for (const auto& l : lines) apply_line(run, l);
  // The cut-off record counts as a line and as skipped, which gives the "1 of 6" below: five whole
  // lines plus this one.
  apply_line(run, "{\"event\":\"po");
  const auto text = summary_text(run);
  EXPECT_NE(text.find("Points (2)\n"), std::string::npos);
  EXPECT_NE(text.find("  status        unfinished (no result record)\n"), std::string::npos);
  EXPECT_NE(text.find("  skipped lines 1 of 6\n"), std::string::npos);
  EXPECT_EQ(text.find("Columns"), std::string::npos);
}

TEST(SummaryText, DisqualifiedRunNamesTheReasonAndWarnings) {
  // Null is worded by field: for c_slo_max it prints "null", for truncated it prints "no". With
  // ladder and failed_points both empty, the points section says "none measured".
  const auto run = read_run(
      R"({"bench_version":"v","columns":{"c_slo_max":null},"event":"result","status":"disqualified",)"
      R"("metrics":{"objective":null,"truncated":null,"ladder":[],"failed_points":[],)"
      R"("disqualified_reason":"probe TTFT 12000 ms exceeds the cap",)"
      R"("env_warnings":["thermal_throttle","cpu_below_floor"]}})");
  const auto text = summary_text(run);
  EXPECT_NE(text.find("  none measured\n"), std::string::npos);
  EXPECT_NE(text.find("  status        disqualified: probe TTFT 12000 ms exceeds the cap\n"),
            std::string::npos);
  EXPECT_NE(text.find("  env warnings  thermal_throttle, cpu_below_floor\n"), std::string::npos);
  EXPECT_NE(text.find("  c_slo_max     null\n"), std::string::npos);
  EXPECT_NE(text.find("  truncated     no\n"), std::string::npos);
}

// Record text reaches a terminal: escape sequences in it must not.
TEST(SummaryText, ControlCharactersFromRecordsAreEscaped) {
  RunModel run;
  // Parsing turns the JSON escapes into real ESC and BEL characters, so the text has to be escaped
  // again on output.
  apply_line(
      run,
      R"({"concurrency":1,"event":"point","num_prompts":1,"phase":"x\u001b[2Jy","summary":{}})");
  apply_line(run, R"({"event":"phase","phase":"\u001b]0;title\u0007"})");
  // The three outputs are joined so that one search covers them: the point's phase shows up in the
  // summary, the name from the phase record in the other two.
  const auto text = summary_text(run) + status_line(run, 1) + record_line(run, LineKind::Phase, 1);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
  EXPECT_NE(text.find("x\\u001b[2Jy"), std::string::npos);
}

TEST(FormatNumber, Table) {
  // Decimals shrink as the value grows: 0.19876 keeps three, 7.5549 two, 2134.84 one. A missing
  // value and NaN both print as "-", and negative zero loses its sign.
  const std::vector<std::pair<std::optional<double>, std::string>> cases = {
      {std::nullopt, "-"},    {0.0, "0"},          {-0.0, "0"},
      {400.0, "400"},         {2134.84, "2134.8"}, {7.5549, "7.55"},
      {0.000382, "0.000382"}, {0.19876, "0.199"},  {1e300, "1e+300"},
      {std::nan(""), "-"},    {-12.345, "-12.35"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(format_number(x), want) << want;
}

struct StatusCase {
  const char* name;
  std::vector<std::string> lines;
  std::string want;
};

TEST(StatusLine, NamesPhaseNextPointAndElapsed) {
  const auto rec = recorded_lines(kServingRun);
  // The point being measured is the number done plus one, so two points in give "measuring point
  // 3". Warmup and capacity name no point, and a result replaces the phase altogether.
  const std::vector<StatusCase> cases = {
      {"nothing yet", {}, "phase - | 0 points done | 0.0s"},
      {"warm-up measures no point", {rec[0]}, "phase warmup | 0 points done | 0.0s"},
      {"ladder started",
       {rec[0], rec[1], rec[2]},
       "phase ladder | measuring point 1 | 0 points done | 0.0s"},
      {"two points in",
       {rec[0], rec[1], rec[2], rec[3], rec[4]},
       "phase ladder | measuring point 3 | 2 points done | 0.0s"},
      {"capacity measures no point",
       {rec.begin(), rec.end() - 1},
       "phase capacity | 8 points done | 0.0s"},
      {"finished", rec, "result ok | 8 points done | 0.0s"},
  };
  for (const auto& c : cases) {
    RunModel run;
    for (const auto& l : c.lines) apply_line(run, l);
    EXPECT_EQ(status_line(run, 0), c.want) << c.name;
  }
  // 125.4 s is 2 min 5.4 s: past a minute the fraction is dropped and the seconds take two digits.
  EXPECT_TRUE(status_line(RunModel{}, 125.4).ends_with("| 2m05s"));
}

TEST(RecordLine, OneLinePerRecordKind) {
  const auto rec = recorded_lines(kServingRun);
  RunModel run;
  // 1.25 lies halfway between 1.2 and 1.3 and prints as 1.2.
  EXPECT_EQ(record_line(run, apply_line(run, rec[0]).kind, 1.25), "[1.2s] phase warmup");
  apply_line(run, rec[1]);
  apply_line(run, rec[2]);
  EXPECT_EQ(record_line(run, apply_line(run, rec[3]).kind, 3),
            "[3.0s] point 1 ladder c=1 prompts=15 completed=15 out_tok/s=4154.6 "
            "ttft_p50_ms=10.27 tpot_p99_ms=0.217 goodput=-");  // not judged at c=1
  EXPECT_EQ(record_line(run, apply_line(run, rec.back()).kind, 61),
            "[1m01s] result ok bench-v2:balanced+sampled-s20260711@a8632ab32385a894");
  // A skipped line yields an empty string, without even the elapsed time in front.
  EXPECT_EQ(record_line(run, apply_line(run, "garbage").kind, 1), "");
}

}  // namespace
}  // namespace report

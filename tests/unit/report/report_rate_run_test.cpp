// A rate run as the report reads it: which runs are rate runs, its rows, its
// table, summary, progress lines and page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/html_page.hpp"
#include "report/progress.hpp"
#include "report/rate_charts.hpp"
#include "report/rate_rows.hpp"
#include "report/rate_run.hpp"
#include "report/rate_table.hpp"
#include "report/summary_text.hpp"
#include "report/text_format.hpp"
#include "unit/report/recorded_run.hpp"

namespace report {
namespace {

using report_test::kRateRun;
using report_test::line_starting;
using report_test::recorded_lines;
using report_test::recorded_text;

// The search resumes one character after each match, so overlapping matches would count
// separately.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Applies the lines in order, as they would arrive, so a test models an unfinished run or a lost
// record by leaving lines out.
RunModel run_of(const std::vector<std::string>& lines) {
  RunModel run;
  for (const auto& l : lines) apply_line(run, l);
  return run;
}

// A point record as written during the run. The numbers are passed as text and pasted in bare, the
// peak in flight goes under "concurrency", and summary is the inside of a JSON object without its
// braces, possibly empty.
std::string point(const std::string& offered, const std::string& phase, const std::string& peak,
                  const std::string& prompts, const std::string& summary) {
  return R"({"concurrency":)" + peak + R"(,"event":"point","num_prompts":)" + prompts +
         R"(,"offered_rps":)" + offered + R"(,"phase":")" + phase + R"(","summary":{)" + summary +
         "}}";
}

// The same kind of point as the final result lists it. Here "bisection" sits beside the phase,
// while the point records carry it inside their summary.
std::string entry(const std::string& offered, const std::string& phase, bool bisection,
                  const std::string& prompts, const std::string& p99_ttft) {
  return R"({"phase":")" + phase + R"(","bisection":)" + (bisection ? "true" : "false") +
         R"(,"offered_rps":)" + offered + R"(,"num_prompts":)" + prompts +
         R"(,"result":{"p99_ttft_ms":)" + p99_ttft + "}}";
}

// Takes entries already joined by commas; an empty string gives an empty rate_points array. The
// default version has "+rate-" before its "@", so it marks a rate run by itself.
std::string result(const std::string& rate_points,
                   const std::string& version = "v+rate-poisson-b1@x") {
  return R"({"bench_version":")" + version +
         R"(","columns":{},"event":"result","status":"ok","metrics":{"rate_points":[)" +
         rate_points + "]}}";
}

struct KindCase {
  const char* name;
  std::vector<std::string> lines;
  bool rate;
};

TEST(RateRun, ToldByItsVersionItsBlobOrItsRecords) {
  // Each case expected to be true carries a single sign, so each sign has to be enough by itself:
  // the blob with a load, for one, has a plain version and no points.
  const std::vector<KindCase> cases = {
      {"a closed-loop run", recorded_lines(report_test::kServingRun), false},
      {"a closed-loop run, unfinished", {recorded_lines(report_test::kServingRun)[3]}, false},
      {"the rate phase announced", {R"({"event":"phase","phase":"rate"})"}, true},
      {"the rate phase under \"name\"", {R"({"event":"phase","name":"rate"})"}, true},
      {"a rate point", {point("4", "rate", "3", "240", "")}, true},
      {"a blob with a load",
       {R"({"bench_version":"v@x","columns":{},"event":"result","status":"ok","metrics":{"load":{}}})"},
       true},
      // Disqualified at the probe: no point, no load, only the version says.
      {"a version naming a load",
       {R"({"bench_version":"bench-v2:balanced+rate-gamma-b0.5@9f2c","columns":{},"event":"result",)"
        R"("status":"disqualified","metrics":{}})"},
       true},
      {"a version with \"+rate-\" only in its hash part",
       {R"({"bench_version":"bench-v2:balanced@9f+rate-x","columns":{},"event":"result",)"
        R"("status":"ok","metrics":{}})"},
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(rate_run(run_of(c.lines)), c.rate) << c.name;
}

TEST(RateRun, ServingRanksByTheHighestRateMeetingTheObjective) {
  using suite::v2::Objective;
  EXPECT_EQ(bar_metric(Objective::Serving, true), "max_rate_slo_rps");
  EXPECT_EQ(bar_metric(Objective::Serving, false), "goodput_rps");
  EXPECT_EQ(bar_metric(Objective::Throughput, true), "tokens_per_sec_multi");
  // Only the serving metric depends on the kind of run; for throughput the flag makes no
  // difference.
  EXPECT_EQ(bar_metric(Objective::Throughput, true), bar_metric(Objective::Throughput, false));
}

// Rows as "phase@offered:p99 TTFT", with "*" where the result's entry gave them.
std::string shape(const std::vector<RateRow>& rows) {
  std::string out;
  for (const auto& r : rows)
    out += (out.empty() ? "" : " ") + r.phase + "@" + format_number(r.offered_rps) +
           (r.full_metrics ? "*" : "") + ":" + format_number(r.ttft_p99_ms);
  return out;
}

TEST(RateRows, EachPointOnceInMeasurementOrderFromTheBestSource) {
  // Each record's p99 TTFT differs by one from its entry's, 80 against 81 here, so the expected
  // strings show which source a row was read from.
  const auto p2 = point("2", "rate", "3", "120", R"("bisection":false,"p99_ttft_ms":80)");
  const auto p8 = point("8", "rate", "20", "480", R"("bisection":false,"p99_ttft_ms":1500)");
  // Its phase is "rate" like that of the plain points; the bisection flag is what makes the row's
  // phase read "bisection".
  const auto p4 = point("4", "rate", "9", "240", R"("bisection":true,"p99_ttft_ms":400)");
  const auto r4 = point("4", "repeat", "9", "240", R"("bisection":false,"p99_ttft_ms":410)");
  const auto e2 = entry("2", "rate", false, "120", "81");
  const auto e8 = entry("8", "rate", false, "480", "1501");
  const auto e4 = entry("4", "rate", true, "240", "401");
  const auto f4 = entry("4", "repeat", false, "240", "411");
  // The entries are in the order of measurement, and that order tells where a row belongs when its
  // record was lost.
  const auto all = e2 + "," + e8 + "," + e4 + "," + f4;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string want;
  };
  // With p8 lost, its row comes from e8 and still stands between 2 and 4. With p4 lost, r4 has the
  // same rate and prompt count as both e4 and f4, so the phase has to decide: matching e4 would
  // give the repeat 401 instead of 411. When the result lacks f4, the repeat keeps 410 from its
  // record and gets no star.
  const std::vector<Case> cases = {
      {"records only", {p2, p8, p4, r4}, "rate@2:80 rate@8:1500 bisection@4:400 repeat@4:410"},
      {"the result in",
       {p2, p8, p4, r4, result(all)},
       "rate@2*:81 rate@8*:1501 bisection@4*:401 repeat@4*:411"},
      {"a lost point record comes from its entry, in its place",
       {p2, p4, r4, result(all)},
       "rate@2*:81 rate@8*:1501 bisection@4*:401 repeat@4*:411"},
      // The search step and the repeat share a rate and a size.
      {"a repeat matches the repeat's entry, not the step's",
       {p2, p8, r4, result(all)},
       "rate@2*:81 rate@8*:1501 bisection@4*:401 repeat@4*:411"},
      {"a record the result lacks keeps its summary",
       {p2, p8, p4, r4, result(e2 + "," + e8 + "," + e4)},
       "rate@2*:81 rate@8*:1501 bisection@4*:401 repeat@4:410"},
      {"a result without rate points", {p2, p8, result("")}, "rate@2:80 rate@8:1500"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(rate_rows(run_of(c.lines))), c.want) << c.name;
}

// Every figure from where each record keeps it.
TEST(RateRows, FiguresFromTheSummaryAndFromTheEntry) {
  // Flat names throughout, such as avg_power_w and send_lag_p99_ms; the result's entry nests the
  // same figures under power, send_lag_ms and result. Almost every figure also differs slightly
  // between the two, so a value taken from the wrong place shows up.
  const auto record = point("16", "rate", "64", "960",
                            R"("achieved_rps":11.2,"avg_power_w":298,"bisection":false,)"
                            R"("client_bound":true,"completed":955,"median_ttft_ms":2210,)"
                            R"("output_throughput":2016,"p99_tpot_ms":88,"p99_ttft_ms":5120,)"
                            R"("send_lag_max_ms":14.2,"send_lag_p50_ms":0.31,)"
                            R"("send_lag_p99_ms":2.4,"waited":37)");
  const auto full =
      result(R"({"phase":"rate","bisection":false,"offered_rps":16,"achieved_rps":11.3,)"
             R"("peak_in_flight":65,"num_prompts":960,"power":{"avg_w":299,"max_w":320},)"
             R"("result":{"completed":956,"median_ttft_ms":2211,"p99_ttft_ms":5121,)"
             R"("median_tpot_ms":40,"p99_tpot_ms":89,"output_throughput":2017},)"
             R"("send_lag_ms":{"p50":0.32,"p99":2.5,"max":14.3},"waited":38,"client_bound":true,)"
             R"("slo_holds":false})");
  using Row = std::vector<std::optional<double>>;
  // The figures are compared by position, so this order has to match the number lists below: 13
  // values from the offered rate to the average power.
  const auto figures = [](const RateRow& r) {
    return Row{r.offered_rps,       r.achieved_rps,    r.peak_in_flight + 0.0, r.completed,
               r.output_throughput, r.ttft_p50_ms,     r.ttft_p99_ms,          r.tpot_p99_ms,
               r.send_lag_p50_ms,   r.send_lag_p99_ms, r.send_lag_max_ms,      r.waited,
               r.avg_power_w};
  };
  // With the record alone there is no slo_holds to read, so the row has to work it out.
  const auto live = rate_rows(run_of({record}));
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(figures(live[0]),
            (Row{16, 11.2, 64, 955, 2016, 2210, 5120, 88, 0.31, 2.4, 14.2, 37, 298}));
  EXPECT_EQ(live[0].client_bound, true);
  EXPECT_EQ(live[0].slo_holds, false);  // from the p99s the summary has

  // Phase, offered rate and prompt count agree (rate, 16, 960), so record and entry make one row.
  // The entry wins for each figure: 11.3 instead of 11.2 achieved, 38 instead of 37 waited.
  const auto finished = rate_rows(run_of({record, full}));
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(figures(finished[0]),
            (Row{16, 11.3, 65, 956, 2017, 2211, 5121, 89, 0.32, 2.5, 14.3, 38, 299}));
  EXPECT_EQ(finished[0].client_bound, true);
  EXPECT_EQ(finished[0].slo_holds, false);
}

TEST(RateTable, MarksTheClientBoundPointsAndSaysWhy) {
  std::vector<RateRow> rows(3);
  rows[0].client_bound = false;
  // The flag has three states: false shows as "ok", true as "BOUND", and unset as "-".
  rows[1].client_bound = true;
  // rows[2] does not say.
  const auto t = rate_table(rows);
  ASSERT_EQ(t.rows.size(), 3u);
  // The client column is found as the last one, so a column added after it would break these
  // checks.
  const auto client = t.header.size() - 1;
  EXPECT_EQ(t.header[client], "client");
  EXPECT_EQ(t.rows[0][client], "ok");
  EXPECT_EQ(t.rows[1][client], "BOUND");
  EXPECT_EQ(t.rows[2][client], "-");
  // One class per row, in row order; a row that is not marked has an empty class but still takes
  // its place.
  EXPECT_EQ(t.row_class, (std::vector<std::string>{"", "client-bound", ""}));
  const auto note = client_bound_note(rows);
  ASSERT_TRUE(note);
  // Points are numbered from 1 as in the table's first column, so rows[1] is #2.
  EXPECT_TRUE(note->starts_with("client-bound at #2: the p99 send lag passed 1 ms")) << *note;
  rows[1].client_bound = false;
  // With one row cleared, one now cleared as well and one that does not say, there is nothing to
  // note: an unset flag does not count as client-bound.
  EXPECT_FALSE(client_bound_note(rows));
}

TEST(SummaryText, RateRunNamesItsRatesAndItsClientBoundPoint) {
  const auto text = summary_text(read_run(recorded_text(kRateRun)));
  EXPECT_EQ(count(text, "Rate points (7)\n"), 1u);
  EXPECT_EQ(line_starting(text, "  #  phase"),
            "  #  phase      offered req/s  achieved req/s  peak in flight  prompts  completed  "
            "TTFT p50 ms  TTFT p99 ms  TPOT p99 ms  lag p50 ms  lag p99 ms  lag max ms  waited  "
            "SLO  client");
  // The 2.40 in the p99 lag column is over the 1 ms limit, which is why this row ends in BOUND.
  EXPECT_EQ(line_starting(text, "  4  rate"),
            "  4  rate                  16           11.20              64      960        955  "
            "     2210.4       5120.8        88.10        0.31        2.40       14.20      37  "
            " no  BOUND");
  // Only the end of the line is checked: no request waited, the objective holds and the client
  // kept up.
  EXPECT_TRUE(line_starting(text, "  6  bisection").ends_with("  0  yes  ok"));
  EXPECT_TRUE(line_starting(text, "  7  repeat").ends_with("  0  yes  ok"));
  EXPECT_EQ(count(text, "  (client-bound at #4: the p99 send lag passed 1 ms"), 1u);

  const std::vector<std::string> facts = {
      "  load             poisson, 6 rates, 60 s each, at most 1024 in flight",
      "  max_rate_slo_rps 10",
      "  saturation_rps   8",
      "  client-bound     #4 (p99 send lag above 1 ms: the harness, not the engine, was the "
      "limit)",
      "  primary          max_rate_slo_rps = 10 (cv_primary 0)",
  };
  // The added newline pins the end of the line, so a value of 10 cannot match 100. The count of 1
  // also rules out a fact printed twice.
  for (const auto& f : facts) EXPECT_EQ(count(text, f + "\n"), 1u) << f << "\n" << text;
  // c_slo_max is a ladder's answer: the facts leave it out, the columns keep it.
  EXPECT_EQ(line_starting(text, "  c_slo_max "), "  c_slo_max                             null");
  // The run of spaces in the search text picks the line in the columns section; the fact of the
  // same name has fewer spaces before its value.
  EXPECT_EQ(line_starting(text, "  max_rate_slo_rps     "),
            "  max_rate_slo_rps                        10  req/s");
  EXPECT_EQ(line_starting(text, "  saturation_rps     "),
            "  saturation_rps                           8  req/s");
}

TEST(SummaryText, UnfinishedRateRunShowsItsPointsAndNoAnswerYet) {
  auto lines = recorded_lines(kRateRun);
  // Cutting here leaves out the remaining points and the result, so whatever needs the result is
  // not known yet.
  lines.resize(7);  // three phases and four points
  const auto text = summary_text(run_of(lines));
  EXPECT_EQ(count(text, "Rate points (4)\n"), 1u);
  EXPECT_EQ(count(text, "  max_rate_slo_rps -\n"), 1u);
  // The mark comes from the point's own record, so it shows before the result is in, while
  // max_rate_slo_rps is still "-". The columns section needs the result and is left out entirely.
  EXPECT_EQ(count(text, "  client-bound     #4 ("), 1u);
  EXPECT_EQ(text.find("Columns"), std::string::npos);
}

TEST(Progress, RatePhaseAndRatePointLines) {
  const auto rec = recorded_lines(kRateRun);
  RunModel run;
  // The first three records announce phases, so no point is done yet and the one being measured is
  // number 1.
  for (std::size_t i = 0; i < 3; ++i) apply_line(run, rec[i]);
  EXPECT_EQ(status_line(run, 0), "phase rate | measuring point 1 | 0 points done | 0.0s");
  // The inner apply_line adds the record to the run before record_line does its work, so the text
  // describes the point just added. The 2 is the elapsed time shown as [2.0s].
  EXPECT_EQ(record_line(run, apply_line(run, rec[3]).kind, 2),
            "[2.0s] point 1 rate offered=2/s achieved=1.98/s peak_in_flight=3 prompts=120 "
            "completed=120 ttft_p99_ms=88.50 tpot_p99_ms=12.40 lag_p99_ms=0.084");
  for (std::size_t i = 4; i < 6; ++i) apply_line(run, rec[i]);
  // The record at index 6 is the fourth point, the client-bound one. Once it is applied, four
  // points are done and the status moves on to point 5.
  EXPECT_TRUE(record_line(run, apply_line(run, rec[6]).kind, 2).ends_with(" CLIENT-BOUND"));
  EXPECT_EQ(status_line(run, 0), "phase rate | measuring point 5 | 4 points done | 0.0s");
}

TEST(HtmlPage, RateRunChartsAgainstTheOfferedRateWithItsAnswersMarked) {
  const auto page = html_page(read_run(recorded_text(kRateRun)), "rate_run.jsonl");
  EXPECT_EQ(count(page, "<svg "), 4u);  // p99 TTFT, p99 TPOT, achieved, power
  EXPECT_EQ(count(page, ">offered rate (requests/s)</text>"), 3u);
  // The closing quote is part of the search, so these two lines are counted apart from the "ref
  // x-mark" ones on the next line.
  EXPECT_EQ(count(page, "class=\"ref\""), 2u);  // the two SLO lines
  // Three marks for max_rate_slo_rps, one in each chart over the offered rate, and one for
  // saturation_rps make 4.
  EXPECT_EQ(count(page, "class=\"ref x-mark\""), 4u);
  EXPECT_EQ(count(page, ">max_rate_slo_rps 10</text>"), 3u);
  EXPECT_EQ(count(page, ">saturation_rps 8</text>"), 1u);
  // The offered rate drawn as a line beside the achieved one, with no marks.
  EXPECT_EQ(count(page, "<polyline class=\"series\" fill=\"none\" stroke=\"#7f7f7f\""), 1u);
  // Seven points in each of the three charts over the offered rate.
  EXPECT_EQ(count(page, "<circle class=\"marker\" cx"), 3u * 7u);
  EXPECT_EQ(count(page, "<title>p99 TTFT at 16: 5120.8</title>"), 1u);
  EXPECT_EQ(count(page, "<title>achieved at 10: 9.88</title>"), 1u);  // the repeat's ring
  // One row carries the class, and the style rule for it must be in the page as well or the mark
  // would not be visible.
  EXPECT_EQ(count(page, "<tr class=\"client-bound\">"), 1u);
  EXPECT_EQ(count(page, "tr.client-bound td{"), 1u);
  EXPECT_EQ(count(page, "<p class=\"note\">client-bound at #4:"), 1u);
  EXPECT_EQ(count(page, "<dt>max_rate_slo_rps</dt><dd>10</dd>"), 1u);
  // A missing figure that reached a coordinate or a label as a not-a-number value would be printed
  // as nan.
  EXPECT_EQ(page.find("nan"), std::string::npos);
}

TEST(RateCharts, MarksOnlyWhatTheRunFound) {
  // The rows stay the same for every case below, so the marks and captions can only follow from
  // the RateMarks passed in, not from the figures.
  std::vector<RateRow> rows(2);
  rows[0].offered_rps = 2;
  rows[0].ttft_p99_ms = 3000;
  rows[0].tpot_p99_ms = 30;
  rows[0].achieved_rps = 2;
  rows[1].offered_rps = 4;
  rows[1].ttft_p99_ms = 6000;
  rows[1].tpot_p99_ms = 60;
  rows[1].achieved_rps = 3;
  // marks holds max_rate_slo_rps, then saturation_rps. A maximum of 0 is an answer, that no rate
  // met the objective: it draws no line and puts the caption on all three charts. An unset maximum
  // means no answer yet and gives neither.
  struct Case {
    const char* name;
    RateMarks marks;
    std::size_t x_marks;
    std::size_t none_met;  // captions saying no rate met the objective
    bool saturation;       // the achieved chart's caption names saturation_rps
  };
  // A maximum above 0 is marked on three charts and a saturation rate on one, so both together
  // give 3 + 1 = 4 marks and a maximum alone gives 3.
  const std::vector<Case> cases = {
      {"no rate met the objective", {0.0, std::nullopt}, 0, 3, false},
      {"the result not in yet", {}, 0, 0, false},
      {"both found", {2.0, 2.0}, 4, 0, true},
      {"the achieved rate always followed", {4.0, std::nullopt}, 3, 0, false},
  };
  for (const auto& c : cases) {
    const auto charts = rate_charts(rows, c.marks);
    EXPECT_EQ(count(charts, "class=\"ref x-mark\""), c.x_marks) << c.name;
    EXPECT_EQ(count(charts, "No offered rate met the objective (max_rate_slo_rps is 0)."),
              c.none_met)
        << c.name;
    // The caption must come and go with its line: text about an orange line that was not drawn
    // would mislead the reader.
    EXPECT_EQ(count(charts, "The orange line marks saturation_rps"), c.saturation ? 1u : 0u)
        << c.name;
  }
}

}  // namespace
}  // namespace report

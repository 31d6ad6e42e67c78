/*
 * Exercises how runs become leaderboard entries, how entries are grouped into tables and ranked,
 * and how the tables come out as cells and CSV. Hand-built entries go straight into rank_entries
 * and build_leaderboard, and the resulting rows are flattened into one string such as "b:1 a:2",
 * so that order and rank are compared together. Recorded runs go through read_run and leader_entry
 * instead, which derive the bar value, the flaw and the caveats from the records. The Pareto
 * frontier and the escaping of single CSV fields have case tables of their own.
 */
#include "report/leaderboard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/leaderboard_columns.hpp"
#include "report/leaderboard_csv.hpp"
#include "report/leaderboard_text.hpp"
#include "report/pareto.hpp"
#include "unit/report/recorded_run.hpp"

namespace report {
namespace {

// All entries built here share one version and one objective, so build_leaderboard puts them in
// one table unless a test changes those fields. An empty bar leaves an entry without a rank.
LeaderEntry entry(std::string name, std::optional<double> bar, std::optional<double> cv,
                  std::string status = "ok") {
  LeaderEntry e;
  e.name = std::move(name);
  e.bar = bar;
  e.cv = cv;
  e.status = std::move(status);
  e.bench_version = "bench-v2:balanced@0000000000000000";
  e.objective = "throughput";
  return e;
}

// Having a flaw at all is what moves an entry behind the clean ones; its wording does not show up
// in ranks(). Taking and returning a copy lets a case wrap entry() in place.
LeaderEntry flawed(LeaderEntry e) {
  e.flaw = "its headline point c=4 lost 212 of 530 requests";
  return e;
}

// Joins the rows in table order as name:rank. In the rank, a trailing "=" marks a shared rank and
// "-" a run that is listed but not ranked; no rows give an empty string.
std::string ranks(const std::vector<LeaderRow>& rows) {
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : " ") + r.entry.name + ":" + rank_text(r);
  return out;
}

struct RankCase {
  const char* name;
  std::vector<LeaderEntry> entries;
  bool higher_is_better;
  std::string want;
};

TEST(RankEntries, GroupsRunsWithinCombinedNoiseOfTheGroupsFirst) {
  // After a shared rank the next one skips ahead by the runs that share it, so two runs at 1= are
  // followed by 3. In the second-group case b is 10% below a with 5% of noise and starts a new
  // group; c is then judged against b, about 2.2% apart with sqrt(2) * 5% = 7.07% of noise, and
  // ties.
  const std::vector<RankCase> cases = {
      {"higher is better, clear gaps",
       {entry("a", 80, 0.01), entry("b", 100, 0.01), entry("c", 90, 0.01)},
       true,
       "b:1 c:2 a:3"},
      {"lower is better",
       {entry("a", 80, 0.01), entry("b", 100, 0.01), entry("c", 90, 0.01)},
       false,
       "a:1 c:2 b:3"},
      // 1% apart with 2% each: sqrt(2) * 2% = 2.83% of noise.
      {"tie inside noise",
       {entry("a", 100, 0.02), entry("b", 99, 0.02), entry("c", 80, 0.02)},
       true,
       "a:1= b:1= c:3"},
      // 3% apart is outside 2.83%.
      {"just outside noise", {entry("a", 100, 0.02), entry("b", 97, 0.02)}, true, "a:1 b:2"},
      // b is within a's noise and c within b's, but c is judged against a.
      {"groups do not chain",
       {entry("a", 100, 0.02), entry("b", 98, 0.02), entry("c", 96, 0.02)},
       true,
       "a:1= b:1= c:3"},
      {"a second group",
       {entry("a", 100, 0.0), entry("b", 90, 0.05), entry("c", 88, 0.05)},
       true,
       "a:1 b:2= c:2="},
      {"missing cv counts as no noise",
       {entry("a", 100, std::nullopt), entry("b", 99.5, std::nullopt)},
       true,
       "a:1 b:2"},
      {"equal values tie without noise",
       {entry("a", 7, std::nullopt), entry("b", 7, std::nullopt)},
       true,
       "a:1= b:1="},
      {"a zero best ties only with zero",
       {entry("a", 0, 0.5), entry("b", 0.1, 0.5)},
       false,
       "a:1 b:2"},
      {"a flawed run ranks after every clean run, whatever its value",
       {flawed(entry("killed", 120, 0.01)), entry("a", 80, 0.01), entry("b", 100, 0.01)},
       true,
       "b:1 a:2 killed:3"},
      {"the same when lower is better",
       {flawed(entry("killed", 1, 0.01)), entry("a", 80, 0.01)},
       false,
       "a:1 killed:2"},
      // 1% apart with 2% each would share a rank, but not across the line.
      {"a flawed run shares no rank with a clean one",
       {entry("a", 100, 0.02), flawed(entry("killed", 99, 0.02))},
       true,
       "a:1 killed:2"},
      {"flawed runs are ranked among themselves",
       {flawed(entry("x", 50, 0.02)), entry("a", 100, 0.0), flawed(entry("y", 49.5, 0.02))},
       true,
       "a:1 x:2= y:2="},
      {"only ok runs with a value are ranked",
       {entry("a", 100, 0.01, "dominated"), entry("b", std::nullopt, 0.01), entry("c", 50, 0.01),
        entry("d", std::nullopt, std::nullopt, "disqualified")},
       true,
       "c:1"},
  };
  // Entries that cannot be ranked are missing from the result altogether, as the last case shows.
  // It is build_leaderboard that lists such runs, with "-" as their rank.
  for (const auto& c : cases)
    EXPECT_EQ(ranks(rank_entries(c.entries, c.higher_is_better)), c.want) << c.name;
}

TEST(CombinedNoise, AddsInQuadrature) {
  // sqrt(0.03^2 + 0.04^2) = sqrt(0.0025) = 0.05. A missing cv adds nothing, so two missing ones
  // leave no noise and only equal values can tie.
  EXPECT_DOUBLE_EQ(combined_noise(0.03, 0.04), 0.05);
  EXPECT_DOUBLE_EQ(combined_noise(std::nullopt, 0.04), 0.04);
  EXPECT_DOUBLE_EQ(combined_noise(std::nullopt, std::nullopt), 0);
}

TEST(BuildLeaderboard, RanksOnlyRunsOfOneVersionAndObjective) {
  // The values 500 and 900 are far above the 10 and 20 of a and b, so a run let into the wrong
  // table would take first place there and change the expected string.
  auto other_objective = entry("serving-run", 500, 0.01);
  other_objective.objective = "serving";
  auto other_version = entry("other-version", 900, 0.01);
  other_version.bench_version = "bench-v2:balanced@ffffffffffffffff";
  auto disqualified = entry("slow", std::nullopt, std::nullopt, "disqualified");
  // With the objective cleared only the version is left to place this run. That version has both a
  // throughput and a serving table here, and the run is expected in the throughput one.
  disqualified.objective.clear();
  disqualified.reason = "ttft";
  // Only the name is set, so there is no bench version to group by. It is passed first below, yet
  // its table must come last.
  LeaderEntry unfinished;
  unfinished.name = "unfinished";
  const auto tables = build_leaderboard({unfinished, entry("a", 10, 0.01), disqualified,
                                         other_objective, entry("b", 20, 0.01), other_version});
  // Must be an ASSERT: the checks below index up to tables[3], which would be out of bounds if
  // fewer tables came back.
  ASSERT_EQ(tables.size(), 4u);
  EXPECT_EQ(tables[0].objective, "throughput");
  EXPECT_EQ(tables[0].bar_metric, "tokens_per_sec_multi");
  EXPECT_EQ(ranks(tables[0].rows), "b:1 a:2 slow:-");  // the disqualified run joins its version
  EXPECT_EQ(tables[1].objective, "serving");
  EXPECT_EQ(ranks(tables[1].rows), "serving-run:1");
  EXPECT_EQ(tables[2].bench_version, "bench-v2:balanced@ffffffffffffffff");
  EXPECT_EQ(ranks(tables[2].rows), "other-version:1");
  EXPECT_TRUE(tables[3].bench_version.empty());  // no result record: last, unranked
  EXPECT_EQ(ranks(tables[3].rows), "unfinished:-");
  EXPECT_EQ(table_heading(tables[3]), "runs without a result record (not ranked)");
}

TEST(BuildLeaderboard, RunWithoutObjectiveIsListedUnranked) {
  auto a = entry("a", 10, 0.01);
  auto b = entry("b", 20, 0.01);
  // Without an objective there is no metric to rank by, so the values go unused: a with 10 is
  // listed before b with 20, and neither gets a rank.
  a.objective = b.objective = "";
  const auto tables = build_leaderboard({a, b});
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(ranks(tables[0].rows), "a:- b:-");
  EXPECT_NE(table_heading(tables[0]).find("not ranked"), std::string::npos);
}

TEST(LeaderEntry, ReadsTheObjectivesBarMetricFromARecordedRun) {
  // Not const, because the test edits the result's metrics and columns further down and reads the
  // entry again.
  auto run = read_run(report_test::recorded_text(report_test::kServingRun));
  const auto serving = leader_entry("run.jsonl", run);
  EXPECT_EQ(serving.status, "ok");
  EXPECT_EQ(serving.objective, "serving");
  EXPECT_EQ(serving.bar, 9.13);
  ASSERT_TRUE(serving.tps_per_watt);
  EXPECT_DOUBLE_EQ(*serving.tps_per_watt, 10.38655);  // 4154.62 tokens/s at 400 W

  // Efficiency ranks by tokens per watt, which is not a column.
  run.result->metrics["objective"] = "efficiency";
  // The objective is taken from the run on each call, so changing the blob and calling again is
  // enough to switch the metric behind bar.
  const auto efficiency = leader_entry("run.jsonl", run).bar;
  ASSERT_TRUE(efficiency);
  EXPECT_DOUBLE_EQ(*efficiency, 10.38655);
  // Tokens per watt cannot be worked out without a power figure. The bar is then empty, not zero
  // or another metric, which keeps the run out of the ranking.
  run.result->columns["avg_power_w"] = nullptr;
  EXPECT_EQ(leader_entry("run.jsonl", run).bar, std::nullopt);
}

// A run whose engine was killed during its last point: that point's
// finished requests give the best figures of the leaderboard's runs.
TEST(LeaderEntry, AKilledEnginesRunIsFlawedByItsRecordsAndByItsStderr) {
  const auto run = read_run(report_test::recorded_text(report_test::kKilledEngineRun));
  // Without stderr the flaw rests on the request counts alone: 40 of 100 lost is 40 %, over the 1
  // % allowed. The caveats stay empty because nothing here supplies them.
  const auto from_records = leader_entry("killed.jsonl", run);
  EXPECT_EQ(from_records.flaw,
            "its headline point c=2 lost 40 of 100 requests, more than the 1 % allowed");
  EXPECT_TRUE(from_records.caveats.empty());

  // The recording's stderr and figures are stored beside it, under the same name with a suffix.
  const auto err =
      report_test::recorded_text(std::string(report_test::kKilledEngineRun) + ".stderr");
  const auto with_stderr = leader_entry("killed.jsonl", run, err);
  // With stderr the flaw names the cause, an engine that stopped answering, in place of the bare
  // count. The status text puts the caveats first and the flaw after them.
  EXPECT_EQ(status_text(with_stderr),
            "ok: caveats: requests failed; ranked after the clean runs: the engine stopped "
            "answering during its headline point c=2: 40 of 100 requests failed (error rate 40 "
            "%)");

  // Its figures give the caveats its words gave.
  const auto figures = figures_from_lines(
      report_test::recorded_lines(std::string(report_test::kKilledEngineRun) + ".figures"));
  // Given both sources, a caveat found in each is still listed once. The next check passes an
  // empty stderr, so there the figures alone must supply it.
  EXPECT_EQ(leader_entry("killed.jsonl", run, err, figures).caveats, with_stderr.caveats);
  EXPECT_EQ(leader_entry("killed.jsonl", run, {}, figures).caveats,
            std::vector<std::string>{"requests failed"});

  // Only an ok run is ranked, so only an ok run is marked.
  auto dominated = run;
  dominated.result->status = "dominated";
  EXPECT_FALSE(leader_entry("killed.jsonl", dominated, err).flaw);
}

TEST(ParetoFrontier, Table) {
  struct Case {
    const char* name;
    std::vector<TradeOff> points;
    std::vector<bool> want;
  };
  // Each point is latency, then throughput, and the flags come back in input order. A point drops
  // out when another is at least as good on both and better on one: {5, 150} beats both {10, 100}
  // and {20, 50}. Equal points beat each other on neither, so both stay.
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"one", {{10, 100}}, {true}},
      {"trade-off", {{10, 100}, {20, 200}, {30, 300}}, {true, true, true}},
      {"dominated", {{10, 100}, {20, 50}, {5, 150}}, {false, false, true}},
      {"same latency, less throughput", {{10, 100}, {10, 90}}, {true, false}},
      {"equal points both stay", {{10, 100}, {10, 100}}, {true, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(pareto_frontier(c.points), c.want) << c.name;
}

TEST(CsvField, QuotesTextAndDefusesFormulas) {
  // Two steps can apply to one field. A leading =, +, -, @, tab or carriage return gets an
  // apostrophe, and a comma, quote or line break then puts the field in quotes, so "\r=1" ends up
  // with the apostrophe inside the quotes. Only the first character counts for the apostrophe,
  // which is why a=b is unchanged. Escaping looks at whole characters, not bytes: the dash in the
  // last case shares its first two bytes with the escaped bidi mark and is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=1+1", "'=1+1"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "\"'\r=1\""},
      {"a=b", "a=b"},
      // What a terminal or editor would act on is written out, not kept.
      {"red\x1b[31m", "red\\u001b[31m"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"del\x7f", "del\\u007f"},
      {"c1\xc2\x9b", "c1\\u009b"},
      {"bidi \xe2\x80\xae gnp.exe", "bidi \\u202e gnp.exe"},
      {"isolate \xe2\x81\xa6x\xe2\x81\xa9", "isolate \\u2066x\\u2069"},
      {"arabic mark \xd8\x9c", "arabic mark \\u061c"},
      {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(csv_field(in), want) << in;
}

TEST(LeaderboardCsv, OneRowPerRunWithItsTablesFields) {
  // The name starts with "=" but has no comma, quote or line break, so its field gets the
  // apostrophe and no quotes.
  auto e = entry("=cmd|' /C calc'!A0", 1.5, 0.25);
  e.status = "disqualified";
  e.reason = "ttft \"slow\", probe";
  // The warnings are joined with ", " into one field, and that comma is what forces the quotes
  // around it.
  e.env_warnings = {"thermal_throttled", "pcie_errors"};
  LeaderTable t;
  t.bench_version = e.bench_version;
  t.objective = e.objective;
  t.bar_metric = "tokens_per_sec_multi";
  // An unranked row: the empty rank becomes an empty field and the false after it becomes "no".
  t.rows = {{e, std::nullopt, false}};
  const auto csv = leaderboard_csv({t});
  // Lines end in CRLF, so the first one closes the header and the + 2 steps past it. What is left
  // must be exactly one row with its own CRLF.
  const auto row = csv.substr(csv.find("\r\n") + 2);
  EXPECT_EQ(row,
            "bench-v2:balanced@0000000000000000,throughput,tokens_per_sec_multi,,no,"
            "'=cmd|' /C calc'!A0,1.5,0.25,,,,,,disqualified,\"ttft \"\"slow\"\", probe\",,"
            "\"thermal_throttled, pcie_errors\"\r\n");
}

// No run is read here, so the rate flag has to be set by hand; the version naming a load does not
// set it.
LeaderEntry rate_entry(std::string name, std::optional<double> bar, std::string status = "ok") {
  auto e = entry(std::move(name), bar, 0.01, std::move(status));
  e.bench_version = "bench-v2:balanced+rate-poisson-b1@0000000000000000";
  e.objective = "serving";
  e.rate = true;
  return e;
}

TEST(LeaderEntry, ARateRunRanksByItsBarMetricUnderALoad) {
  auto run = read_run(report_test::recorded_text(report_test::kRateRun));
  struct Case {
    const char* objective;
    std::optional<double> bar;
  };
  const std::vector<Case> cases = {
      {"serving", 10.0},  // max_rate_slo_rps, not goodput_rps (null)
      {"throughput", 2016.0},
      {"efficiency", 2016.0 / 298.0},
  };
  // The same run is edited and read again for each objective. Only bar may change with it; the
  // rate flag and the two rate answers stay as they are.
  for (const auto& c : cases) {
    run.result->metrics["objective"] = c.objective;
    const auto e = leader_entry("rate.jsonl", run);
    EXPECT_TRUE(e.rate) << c.objective;
    // An exact comparison: for efficiency the bar must be the very double that 2016.0 / 298.0
    // gives, about 6.765 tokens/s per watt.
    EXPECT_EQ(e.bar, c.bar) << c.objective;
    EXPECT_EQ(e.max_rate_slo_rps, 10.0) << c.objective;
    EXPECT_EQ(e.saturation_rps, 8.0) << c.objective;
  }
}

// Rate runs' versions name their load, so they never share a table with
// closed-loop runs; were a version to leave it out, they would still not.
TEST(BuildLeaderboard, RateRunsNeverShareATableWithClosedLoopRuns) {
  auto closed = entry("closed", 9, 0.01);
  closed.objective = "serving";
  auto same_version = rate_entry("same-version", 3);
  // Version and objective now equal those of the closed run, so the rate flag is the only thing
  // left to keep the two apart.
  same_version.bench_version = closed.bench_version;
  auto slow = rate_entry("slow-rate", std::nullopt, "disqualified");
  slow.objective.clear();
  // This run shares its version with both closed and same-version and has no objective. It must
  // join the closed-loop table, so the rate flag also decides where runs without an objective go.
  auto slow_closed = entry("slow-closed", std::nullopt, std::nullopt, "disqualified");
  slow_closed.objective.clear();
  const auto tables = build_leaderboard(
      {closed, rate_entry("r4", 4), slow, slow_closed, rate_entry("r12", 12), same_version});
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_TRUE(tables[0].rate);
  EXPECT_EQ(tables[0].bar_metric, "max_rate_slo_rps");
  EXPECT_EQ(ranks(tables[0].rows), "r12:1 r4:2 slow-rate:-");
  EXPECT_EQ(table_heading(tables[0]),
            "bench_version bench-v2:balanced+rate-poisson-b1@0000000000000000, objective serving, "
            "rate runs: ranked by max_rate_slo_rps, higher is better");
  EXPECT_FALSE(tables[1].rate);
  EXPECT_EQ(tables[1].bar_metric, "goodput_rps");
  EXPECT_EQ(ranks(tables[1].rows), "closed:1 slow-closed:-");
  EXPECT_TRUE(tables[2].rate);
  EXPECT_EQ(ranks(tables[2].rows), "same-version:1");
}

TEST(LeaderCells, EachKindOfTableShowsItsOwnColumns) {
  // The table has no rows, as only the header matters. The "x" shows that the third heading is the
  // table's own bar_metric.
  const auto headings = [](bool rate) {
    LeaderTable t;
    t.rate = rate;
    t.bar_metric = "x";
    std::string out;
    for (const auto& h : leader_cells(t, true).header) out += "|" + h;
    return out;
  };
  EXPECT_EQ(headings(false),
            "|rank|run|x|cv|c_slo_max|tok/s multi|TTFT p99 ms|power W|tok/s/W|status|env");
  EXPECT_EQ(headings(true),
            "|rank|run|x|cv|max rate SLO req/s|saturation req/s|tok/s multi|TTFT p99 ms|power "
            "W|tok/s/W|status|env");
}

TEST(LeaderboardCsv, RateColumnsOnlyWhenARateRunIsOnTheBoard) {
  const auto board = [](std::vector<LeaderEntry> entries) {
    return leaderboard_csv(build_leaderboard(entries));
  };
  auto r = rate_entry("r", 12);
  r.saturation_rps = 8;
  r.max_rate_slo_rps = 12;
  const auto closed_only = board({entry("a", 1, 0.01)});
  EXPECT_EQ(closed_only.find("max_rate_slo_rps"), std::string::npos);
  // The two runs land in separate tables, yet one rate run is enough to give a's row the rate
  // columns too, left empty.
  const auto mixed = board({entry("a", 1, 0.01), r});
  EXPECT_NE(mixed.find(",c_slo_max,max_rate_slo_rps,saturation_rps,tokens_per_sec_multi,"),
            std::string::npos)
      << mixed;
  // After name, bar and cv comes an empty c_slo_max, then 12 and 8 for the two rate columns. In
  // a's row all three are empty.
  EXPECT_NE(mixed.find(",r,12,0.01,,12,8,"), std::string::npos) << mixed;
  EXPECT_NE(mixed.find(",a,1,0.01,,,,"), std::string::npos) << mixed;
}

}  // namespace
}  // namespace report

/*
 * Checks how finished runs become the bar that later runs are measured against. Runs are built
 * from literal columns, and choose_bar filters them by state, objective and load before taking the
 * best value in the metric's direction. Further tests recover a value's unrounded form from the
 * metrics blob, write the bar as a pruning block, and derive the load text from a job and from a
 * bench version, which must agree for runs to be matched.
 */
#include "sweep/plan/bars.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <optional>
#include <vector>

namespace {

// The state must be a text parse_run_state knows, because its result is dereferenced unchecked,
// and the columns must be a JSON object.
sweep::FinishedRun run(std::int64_t id, const char* state, const char* objective,
                       const char* columns) {
  return {id, *sweep::parse_run_state(state), objective, boost::json::parse(columns).as_object(),
          ""};
}

// For serving, 6.0 wins from run 2: the 9.0 belongs to a dominated run, the 99.0 to another
// objective, and a null column offers no value.
TEST(Bars, TheBestOkRunOfTheObjectiveSetsTheBarInItsDirection) {
  const std::vector<sweep::FinishedRun> runs{
      run(1, "ok", "serving", R"({"goodput_rps":4.0,"itl_p50_ms":9.0})"),
      run(2, "ok", "serving", R"({"goodput_rps":6.0,"itl_p50_ms":12.0})"),
      run(3, "dominated", "serving", R"({"goodput_rps":9.0})"),
      run(4, "ok", "interactive", R"({"goodput_rps":99.0,"itl_p50_ms":3.0})"),
      run(5, "ok", "interactive", R"({"itl_p50_ms":2.5})"),
      run(6, "ok", "serving", R"({"goodput_rps":null})"),
  };
  auto serving = sweep::choose_bar("serving", "", runs);
  ASSERT_TRUE(serving);
  EXPECT_EQ(serving->metric, "goodput_rps");
  EXPECT_EQ(serving->value, 6.0);
  EXPECT_EQ(serving->incumbent, 2);
  auto interactive = sweep::choose_bar("interactive", "", runs);
  ASSERT_TRUE(interactive);
  EXPECT_EQ(interactive->value, 2.5);  // lower is better
  EXPECT_EQ(interactive->incumbent, 5);
}

TEST(Bars, NoBarWithoutAnOkRunOrAnObjective) {
  const std::vector<sweep::FinishedRun> runs{run(1, "failed", "serving", "{}")};
  EXPECT_FALSE(sweep::choose_bar("serving", "", runs));
  // An ok run with a usable column still gives no bar when the objective is empty.
  EXPECT_FALSE(sweep::choose_bar("", "", {run(1, "ok", "", R"({"goodput_rps":1.0})")}));
}

// No later run could get below a latency of zero, so such a value is passed over and the larger
// 0.004 of run 2 becomes the bar.
TEST(Bars, AZeroWhereLowerIsBetterSetsNoBar) {
  EXPECT_FALSE(
      sweep::choose_bar("interactive", "", {run(1, "ok", "interactive", R"({"itl_p50_ms":0.0})")}));
  const auto bar = sweep::choose_bar("interactive", "",
                                     {run(1, "ok", "interactive", R"({"itl_p50_ms":0.0})"),
                                      run(2, "ok", "interactive", R"({"itl_p50_ms":0.004})")});
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->incumbent, 2);
}

// The figure the harness measured, found in the blob, where it rounds to
// the column; nothing otherwise.
TEST(Bars, TheUnroundedValueComesFromTheLadderWhereItAgreesWithTheColumn) {
  const auto metrics = boost::json::parse(R"({"ladder":[
      {"concurrency":1,"result":{"median_itl_ms":0.004,"median_e2el_ms":36.181126,
                                 "output_throughput":7069.3}},
      {"concurrency":2,"result":{"median_itl_ms":0.2,"output_throughput":14133.883705}}]})")
                           .as_object();
  struct Case {
    const char* metric;
    double column;
    std::optional<double> want;
  };
  // A column of 0.0 matches 0.004 at two decimals, and 14133.88 is found in the second ladder
  // point. An inter-token latency of 1.0 agrees with neither 0.004 nor 0.2, so nothing is
  // returned.
  for (const auto& c : std::vector<Case>{{"itl_p50_ms", 0.0, 0.004},
                                         {"e2e_p50_ms", 36.18, 36.181126},
                                         {"tokens_per_sec_multi", 14133.88, 14133.883705},
                                         // Not this blob's figure.
                                         {"itl_p50_ms", 1.0, std::nullopt},
                                         // Not read from the ladder.
                                         {"goodput_rps", 2.0, std::nullopt}})
    EXPECT_EQ(sweep::unrounded_bar_value(c.metric, metrics, c.column), c.want) << c.metric;
  EXPECT_EQ(sweep::unrounded_bar_value("itl_p50_ms", {}, 0.0), std::nullopt);
}

TEST(Bars, TheBlockNamesTheMetricItsValueAndItsRun) {
  // The margin is carried beside the bar and not applied to it: the value stays 6.0. The
  // comparison is between JSON values, so the order of keys does not matter.
  const auto block = sweep::pruning_block({"goodput_rps", 6.0, 2}, 0.1);
  EXPECT_EQ(block,
            boost::json::parse(
                R"({"margin":0.1,"bars":{"goodput_rps":6.0},"incumbents":{"goodput_rps":2}})"));
}

}  // namespace

namespace {

// Rate runs and closed-loop runs, or runs of different arrivals, measure
// different things: a bar comes only from a run under the same load, and
// under a load serving ranks by the highest rate that meets the objective.
TEST(Bars, ComeOnlyFromRunsUnderTheSameLoad) {
  auto loaded = [](std::int64_t id, const char* load, const char* columns) {
    auto r = run(id, "ok", "serving", columns);
    r.load = load;
    return r;
  };
  // Under the Poisson load run 2 must win with a rate of 12.0 although run 3 has the higher
  // goodput. Run 4's 30.0 would beat both if loads were mixed.
  const std::vector<sweep::FinishedRun> runs{
      loaded(1, "", R"({"goodput_rps":50.0,"max_rate_slo_rps":null})"),
      loaded(2, "+rate-poisson-b1", R"({"goodput_rps":9.0,"max_rate_slo_rps":12.0})"),
      loaded(3, "+rate-poisson-b1", R"({"goodput_rps":11.0,"max_rate_slo_rps":10.0})"),
      loaded(4, "+rate-gamma-b0.5", R"({"goodput_rps":1.0,"max_rate_slo_rps":30.0})"),
  };
  struct Case {
    const char* load;
    std::string metric;
    double value;
    std::int64_t incumbent;
  };
  const std::vector<Case> cases = {
      {"", "goodput_rps", 50.0, 1},
      {"+rate-poisson-b1", "max_rate_slo_rps", 12.0, 2},
      {"+rate-gamma-b0.5", "max_rate_slo_rps", 30.0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load);
    const auto bar = sweep::choose_bar("serving", c.load, runs);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->metric, c.metric);
    EXPECT_EQ(bar->value, c.value);
    EXPECT_EQ(bar->incumbent, c.incumbent);
  }
  // With no run under the asked load there is no bar, rather than one borrowed from another load.
  EXPECT_FALSE(sweep::choose_bar("serving", "+rate-constant", runs));
}

TEST(Bars, TheLoadOfAJobAndOfABenchVersionReadAlike) {
  struct Case {
    const char* job;
    std::string load;
  };
  // A missing or null load means none, but an empty object means the defaults, Poisson with
  // burstiness 1. A whole burstiness is written without a fraction (b2), and a constant arrival
  // carries neither burstiness nor its rates.
  const std::vector<Case> cases = {
      {R"({"objective":"serving"})", ""},
      {R"({"load":null})", ""},
      {R"({"load":{}})", "+rate-poisson-b1"},
      {R"({"load":{"arrival":"gamma","burstiness":0.5}})", "+rate-gamma-b0.5"},
      {R"({"load":{"arrival":"gamma","burstiness":2}})", "+rate-gamma-b2"},
      {R"({"load":{"arrival":"constant","rates":[1,2]}})", "+rate-constant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    EXPECT_EQ(sweep::job_load(boost::json::parse(c.job).as_object()), c.load);
  }
  // The load ends before the @, and the sampling part ahead of it is left out.
  EXPECT_EQ(sweep::version_load("bench-v2:balanced+sampled-s20260711+rate-gamma-b0.5@9f2c"),
            "+rate-gamma-b0.5");
  EXPECT_EQ(sweep::version_load("bench-v2:balanced+sampled-s20260711@9f2c"), "");
}

}  // namespace

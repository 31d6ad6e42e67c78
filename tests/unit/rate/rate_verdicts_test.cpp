/*
 * Checks the judgements made on measured rate points: whether a point meets the latency objective,
 * the highest rate that does, where the engine saturates, and when a run can be pruned. These
 * build on one another, since the highest passing rate also feeds the pruning bound and picks the
 * point whose latencies the summary reports. A shared builder makes points that pass by default,
 * so a case changes just the value under test. The pace calculation and the version label are
 * checked apart from it.
 */
#include "rate/verdicts.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "rate/pruning.hpp"
#include "rate/summary.hpp"

namespace rate {
namespace {

using records::RatePhase;
using records::RatePoint;

// A point at `offered` whose answers kept the schedule's pace `follow` times
// over, with the given p99s and failures.
RatePoint point(double offered, double follow, double p99_ttft, double p99_tpot,
                std::uint32_t failed = 0, RatePhase phase = RatePhase::Rate) {
  RatePoint p;
  p.offered_rps = offered;
  p.schedule_rps = offered * 1.02;
  p.sustained_rps = offered * 1.02 * follow;
  p.achieved_rps = offered * 0.9;  // short of the offer by the last answers' latency
  p.point.metrics.num_prompts = 100;
  // Out of 100 prompts, so `failed` is also the failure rate in percent.
  p.point.metrics.completed = 100 - failed;
  p.point.metrics.p99_ttft_ms = p99_ttft;
  p.point.metrics.p99_tpot_ms = p99_tpot;
  p.point.metrics.output_throughput = offered * 100 * follow;
  p.phase = phase;
  return p;
}

TEST(RateVerdicts, TheObjectiveNeedsLatencyFewFailuresAndAFollowedOffer) {
  struct Case {
    const char* name;
    RatePoint p;
    std::optional<bool> holds;
  };
  // The cases bracket each limit: a p99 TTFT of 900 ms passes and 1001 fails, a p99 TPOT of 40 ms
  // passes and 51 fails, one failure in a hundred passes and two fail, and a pace of 0.95 of the
  // schedule passes while 0.94 fails.
  const std::vector<Case> cases = {
      {"all good", point(10, 1.0, 900, 40), true},
      {"ttft", point(10, 1.0, 1001, 40), false},
      {"tpot", point(10, 1.0, 900, 51), false},
      {"one failure in a hundred", point(10, 1.0, 900, 40, 1), true},
      {"two failures in a hundred", point(10, 1.0, 900, 40, 2), false},
      {"answers fall behind the schedule", point(10, 0.94, 900, 40), false},
      {"answers keep up, just", point(10, 0.95, 900, 40), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slo_holds(c.p), c.holds);
  }
  RatePoint no_p99 = point(10, 1.0, 900, 40);
  // A missing p99 gives no verdict, which is kept apart from a failed one.
  no_p99.point.metrics.p99_tpot_ms.reset();
  EXPECT_EQ(slo_holds(no_p99), std::nullopt);
}

// Saturation is the highest rate still followed, and is given once some rate was lost: with 40 at
// a pace of 0.6 it is 20, although 20 already breaks the latency limit. If nothing passes, the
// maximum rate is 0, while no points at all give no value. A repeat that passes at 20 does not
// lift the maximum above 5.
TEST(RateVerdicts, MaxRateAndSaturation) {
  struct Case {
    const char* name;
    std::vector<RatePoint> points;
    std::optional<double> max_rate;
    std::optional<double> saturation;
  };
  const std::vector<Case> cases = {
      {"latency breaks before the offer is lost",
       {point(5, 1, 100, 10), point(10, 1, 800, 30), point(20, 1, 3000, 30),
        point(40, 0.6, 9000, 30)},
       10.0,
       20.0},
      {"every rate followed", {point(5, 1, 100, 10), point(10, 1, 100, 10)}, 10.0, std::nullopt},
      {"nothing passes", {point(5, 1, 2000, 10), point(10, 0.5, 3000, 10)}, 0.0, 5.0},
      {"a repeat does not set the rate",
       {point(5, 1, 100, 10), point(10, 1, 2000, 10), point(20, 1, 100, 10, 0, RatePhase::Repeat)},
       5.0,
       std::nullopt},
      {"no verdict", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(max_rate_slo_rps(c.points), c.max_rate);
    EXPECT_EQ(saturation_rps(c.points), c.saturation);
  }
}

// Taking the pace from the middle of the answers avoids the wait at the end: 6000 / 65 would give
// about 92 a second, although the engine kept up with 100.
TEST(RateVerdicts, MiddlePaceLeavesOutTheLastAnswersLatency) {
  // 100 requests a second for 60 s, each answered 5 s later: the achieved
  // rate would be 6000 / 65 s; the middle of the answers keeps the pace.
  std::vector<double> ends;
  for (int i = 0; i < 6000; ++i) ends.push_back(i / 100.0 + 5.0);
  EXPECT_NEAR(*middle_pace(ends), 100.0, 0.1);
  // An engine that answers 60 a second whatever it is offered.
  std::vector<double> slow;
  for (int i = 0; i < 6000; ++i) slow.push_back(0.5 + i / 60.0);
  EXPECT_NEAR(*middle_pace(slow), 60.0, 0.1);
  // Four end times are too few for a middle, and equal ones span no time, which would mean
  // dividing by zero; both give no value.
  EXPECT_EQ(middle_pace({1, 2, 3, 4}), std::nullopt);
  EXPECT_EQ(middle_pace({1, 1, 1, 1, 1, 1}), std::nullopt);
}

// The bound is the best rate that the run could still reach. For listed rates it is the highest
// one not yet measured, 20 here, and once all are measured the best pass, 10. An automatic search
// has no bound until a rate fails; that rate is then the bound.
TEST(RatePruning, TheBoundFollowsTheRatesStillPossible) {
  job::Load listed{.rates = std::vector<double>{5, 10, 20}};
  job::Load automatic{};
  struct Case {
    const char* name;
    // A reference, so the loads must be declared before the table and outlive it.
    const job::Load& load;
    std::vector<RatePoint> points;
    std::optional<double> bound;
  };
  const std::vector<Case> cases = {
      {"listed rates still to come", listed, {point(5, 1, 100, 10)}, 20.0},
      {"listed rates all measured",
       listed,
       {point(5, 1, 100, 10), point(10, 1, 100, 10), point(20, 1, 5000, 10)},
       10.0},
      {"auto before a failure", automatic, {point(5, 1, 100, 10)}, std::nullopt},
      {"auto after a failure", automatic, {point(5, 1, 100, 10), point(10, 1, 5000, 10)}, 10.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(max_rate_bound(c.points, c.load), c.bound);
  }

  job::Job job;
  job.objective = suite::v2::Objective::Serving;
  job.load = automatic;
  job.pruning = job::RawPruning{
      .margin = 0.1, .incumbents = {{"max_rate_slo_rps", 7}}, .bars = {{"max_rate_slo_rps", 40.0}}};
  // The failure at 20 bounds the run at 20, far under the bar of 40, so the check gives a verdict
  // that names the incumbent, 7.
  const std::vector<RatePoint> failed_at_20 = {point(10, 1, 100, 10), point(20, 1, 5000, 10)};
  const auto verdict = rate_pruning_check(job, failed_at_20);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->bar_metric, "max_rate_slo_rps");
  EXPECT_EQ(verdict->bound, 20.0);
  EXPECT_EQ(verdict->incumbent_benchmark_id, 7);
  // A bound of 20 misses a bar of 21 by about 5 %, less than the margin of 0.1, so the run goes
  // on.
  job.pruning->bars["max_rate_slo_rps"] = 21.0;  // within the margin
  EXPECT_FALSE(rate_pruning_check(job, failed_at_20));
}

// The load is added before the "@", leaving the corpus hash at the end, so runs under different
// loads get different versions. Burstiness is part of the label for poisson and gamma arrivals but
// not for constant ones.
TEST(RateSummary, BenchVersionNamesTheLoad) {
  const std::string corpus = "bench-v2:balanced+sampled-s20260711@9f2c";
  EXPECT_EQ(bench_version(corpus, job::Load{}),
            "bench-v2:balanced+sampled-s20260711+rate-poisson-b1@9f2c");
  EXPECT_EQ(
      bench_version(corpus, job::Load{.arrival = suite::v2::Arrival::Gamma, .burstiness = 0.5}),
      "bench-v2:balanced+sampled-s20260711+rate-gamma-b0.5@9f2c");
  EXPECT_EQ(bench_version(corpus, job::Load{.arrival = suite::v2::Arrival::Constant}),
            "bench-v2:balanced+sampled-s20260711+rate-constant@9f2c");
}

// The point at 10 is decisive, as the highest rate that meets the objective; 20 fails with a p99
// TTFT of 3000 ms. The latency and goodput columns come from it, while tokens_per_sec_multi is the
// greatest throughput of the points, 20 × 100 = 2000.
TEST(RateSummary, TheDecisivePointGivesTheLatencyColumns) {
  std::vector<RatePoint> points = {point(5, 1, 100, 10), point(10, 1, 800, 30),
                                   point(20, 1, 3000, 30)};
  // These three values are set on the decisive point alone, so columns taken from another point
  // would not match.
  points[1].point.metrics.median_ttft_ms = 321;
  points[1].point.concurrency = 17;
  points[1].point.metrics.request_goodput = 9.5;
  records::RunMeasures measures;
  measures.objective = suite::v2::Objective::Serving;
  const auto s = summarize_rates(points, measures, std::nullopt);
  EXPECT_EQ(s.ttft_p50_ms, 321.0);
  EXPECT_EQ(s.ttft_p99_ms, 800.0);
  EXPECT_EQ(s.goodput_rps, 9.5);
  EXPECT_EQ(s.goodput_concurrency, 17u);
  EXPECT_EQ(s.tokens_per_sec_multi, 2000.0);
  EXPECT_EQ(s.c_slo_max, std::nullopt);
}

}  // namespace
}  // namespace rate

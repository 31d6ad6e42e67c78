/*
 * Checks when a run can be given up early because the rungs measured so far show that it cannot
 * reach the bars set in the job. Each bar is compared with a bound taken from the points, and a
 * verdict needs all bars to be missed by more than the margin. One reachable, unknown or not yet
 * bounded bar is enough to keep the run going.
 */
#include "ladder/pruning.hpp"

#include <gtest/gtest.h>

namespace {

records::LadderPoint c1_point(double median_itl_ms, double median_e2el_ms) {
  records::LadderPoint p;
  p.concurrency = 1;
  p.num_prompts = 15;
  p.metrics.median_itl_ms = median_itl_ms;
  p.metrics.median_e2el_ms = median_e2el_ms;
  return p;
}

job::Job job_with(std::map<std::string, double> bars,
                  std::map<std::string, std::int64_t> incumbents = {}) {
  job::Job job;
  // The 0.1 is the margin: a bar of 20 ms is missed only above 20 * 1.1 = 22 ms.
  job.pruning = job::RawPruning{0.1, std::move(incumbents), std::move(bars)};
  return job;
}

struct Case {
  const char* name;
  std::map<std::string, double> bars;
  std::optional<std::string> metric;  // the verdict's bar metric, or not dominated
};

TEST(PruningCheck, DominatedOnlyWhenEveryBarIsMissedBeyondTheMargin) {
  // c1: median ITL 25 ms, median end-to-end 1000 ms.
  const std::vector<records::LadderPoint> points = {c1_point(25.0, 1000.0)};
  const Case cases[] = {
      {"no bars", {}, std::nullopt},
      {"itl missed", {{"itl_p50_ms", 20.0}}, "itl_p50_ms"},  // 25 > 22
      {"itl at the margin", {{"itl_p50_ms", 25.0 / 1.1}}, std::nullopt},
      {"itl reachable", {{"itl_p50_ms", 30.0}}, std::nullopt},
      {"one missed, one reachable", {{"itl_p50_ms", 20.0}, {"e2e_p50_ms", 2000.0}}, std::nullopt},
      // ratios 20/25 = 0.8 and 500/1000 = 0.5: the wider miss is named.
      {"both missed", {{"itl_p50_ms", 20.0}, {"e2e_p50_ms", 500.0}}, "e2e_p50_ms"},
      {"unknown bar disables pruning", {{"itl_p50_ms", 20.0}, {"itl_p50", 1.0}}, std::nullopt},
      // Throughput has no bound before the top of the ladder is measured.
      {"bound not yet known", {{"itl_p50_ms", 20.0}, {"tokens_per_sec_multi", 1e9}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The 8 is the top of the ladder; the points hold only concurrency 1, so throughput stays
    // unbounded.
    auto verdict = ladder::pruning_check(job_with(c.bars), points, 8);
    ASSERT_EQ(verdict.has_value(), c.metric.has_value()) << c.name;
    if (verdict) {
      EXPECT_EQ(verdict->bar_metric, *c.metric) << c.name;
    }
  }
}

TEST(PruningCheck, VerdictCarriesBarBoundRungAndIncumbent) {
  std::vector<records::LadderPoint> points = {c1_point(25.0, 1000.0)};
  auto verdict =
      ladder::pruning_check(job_with({{"itl_p50_ms", 20.0}}, {{"itl_p50_ms", 42}}), points, 8);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->bar_value, 20.0);
  EXPECT_EQ(verdict->bound, 25.0);
  EXPECT_EQ(verdict->last_concurrency, 1u);
  EXPECT_EQ(verdict->incumbent_benchmark_id, 42);

  // An incumbent is looked up under the verdict's own metric, so an entry for another one is not
  // borrowed.
  auto without_incumbent =
      ladder::pruning_check(job_with({{"itl_p50_ms", 20.0}}, {{"e2e_p50_ms", 7}}), points, 8);
  ASSERT_TRUE(without_incumbent);
  EXPECT_EQ(without_incumbent->incumbent_benchmark_id, std::nullopt);

  // Without a pruning block in the job there are no bars to miss, hence no verdict.
  job::Job no_block;
  EXPECT_FALSE(ladder::pruning_check(no_block, points, 8));
}

}  // namespace

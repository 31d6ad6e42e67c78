/*
 * Checks how measured points, failed points and run-wide measures are condensed into one set of
 * summary figures. The first tests call the helper calculations for error rates, the concurrency
 * limit and the spread of repeats; the later ones go through summarize_ladder, where such results
 * sit beside figures picked from single points. Selection goes by a point's concurrency value, not
 * its place in the list, while ties go to the earlier entry. An absent figure is nullopt and
 * differs from a measured zero.
 */
#include "ladder/summary.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/point_metrics_text.hpp"

namespace {

using records::FailedPoint;
using records::LadderPoint;

// Metrics come from JSON text so that a case can leave a key out or set it to null; power is
// average, then maximum.
records::LadderPoint point(std::uint32_t c, std::uint32_t prompts, const char* metrics,
                           records::PowerStats power = {}) {
  return {.power = power,
          .metrics = test_support::point_metrics(metrics),
          .concurrency = c,
          .num_prompts = prompts};
}

TEST(ComputeSolidity, ErrorRatesAndCompletion) {
  std::vector<records::LadderPoint> points = {point(4, 100, R"({"completed":95})"),
                                              point(3, 0, R"({"completed":0})"),
                                              point(16, 10, R"({"completed":12})")};
  std::vector<records::FailedPoint> failed = {{8, 100, false}, {32, 0, true}};

  // Rates keep the order of the points, with failed points appended at 1.0. For concurrency 4 that
  // is (100 - 95) / 100 = 0.05.
  auto s = ladder::compute_solidity(points, failed);
  using Entry = std::pair<std::uint32_t, double>;
  // The empty point and the empty failed point are not counted; completing more than asked is no
  // negative rate.
  EXPECT_EQ(s.error_rate_by_concurrency, (std::vector<Entry>{{4, 0.05}, {16, 0.0}, {8, 1.0}}));
  EXPECT_EQ(s.error_rate_max, 1.0);
  // The surplus is kept here, unlike in the rate: 95 + 0 + 12 completed over 100 + 0 + 10 + 100 +
  // 0 asked.
  EXPECT_DOUBLE_EQ(*s.completion_integrity, 107.0 / 210.0);
}

TEST(ComputeSolidity, ExampleAndEmpty) {
  std::vector<records::LadderPoint> points = {point(4, 100, R"({"completed":95})")};
  std::vector<records::FailedPoint> failed = {{8, 100, false}};
  auto s = ladder::compute_solidity(points, failed);
  EXPECT_EQ(s.error_rate_max, 1.0);
  EXPECT_EQ(s.completion_integrity, 0.475);

  auto empty = ladder::compute_solidity({}, {});
  EXPECT_TRUE(empty.error_rate_by_concurrency.empty());
  EXPECT_EQ(empty.error_rate_max, std::nullopt);
  EXPECT_EQ(empty.completion_integrity, std::nullopt);
}

// A point with both p99 values passes or fails; one without p99_ttft_ms gets no verdict. The
// result is the highest passing concurrency, 0 when verdicts exist but none passes, and nullopt
// when there is no verdict at all.
TEST(ComputeCSloMax, VerdictsDecide) {
  struct Case {
    const char* name;
    std::vector<records::LadderPoint> points;
    std::optional<std::uint32_t> expected;
  };
  const char* pass = R"({"p99_ttft_ms":500.0,"p99_tpot_ms":20.0})";
  const char* fail = R"({"p99_ttft_ms":1500.0,"p99_tpot_ms":20.0})";
  const char* none = R"({"p99_tpot_ms":20.0})";
  const Case cases[] = {
      {"highest passing", {point(1, 15, pass), point(8, 100, fail), point(4, 100, pass)}, 4},
      {"all failing gives 0", {point(1, 15, fail), point(2, 100, fail)}, 0},
      {"no verdict at all", {point(1, 15, none), point(2, 100, none)}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ladder::compute_c_slo_max(c.points), c.expected) << c.name;
}

// Divides by n - 1: for 100, 110 and 90 the squared deviations sum to 200, 200 / 2 = 100, and the
// root 10 over the mean 100 gives 0.1. One value leaves n - 1 at zero and a zero mean cannot be a
// divisor, so both give nullopt. The result is rounded to four decimals, as in 0.7071 / 1.5 =
// 0.4714.
TEST(CoefficientOfVariation, SampleDeviationOverMean) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<std::vector<double>> values;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {std::vector<double>{100.0, 110.0, 90.0}, 0.1},
      {std::vector<double>{100.0}, std::nullopt},
      {std::vector<double>{0.0, 0.0}, std::nullopt},
      {std::vector<double>{100.0, kNaN}, std::nullopt},
      {std::vector<double>{-100.0, -110.0, -90.0}, 0.1},  // magnitude, not sign
      {std::vector<double>{1.0, 2.0}, 0.4714},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ladder::coefficient_of_variation(c.values), c.expected);
}

TEST(SummarizeLadder, CondensesAFullLadder) {
  std::vector<records::LadderPoint> points = {
      point(1, 15,
            R"({"completed":15,"mean_tpot_ms":20.0,"output_throughput":48.123,)"
            R"("mean_ttft_ms":85.126,"median_ttft_ms":80.004,"p99_ttft_ms":120.0,)"
            R"("median_itl_ms":19.996,"p99_itl_ms":25.556,"median_e2el_ms":5000.0,)"
            R"("p99_e2el_ms":5500.0,"p99_tpot_ms":21.0})",
            {150.0, 160.0}),
      point(8, 200,
            R"({"completed":200,"good":190,"request_goodput":3.0,"output_throughput":900.0,)"
            R"("p99_ttft_ms":1500.0,"p99_tpot_ms":40.0})",
            {300.0, 330.5}),
      point(2, 100,
            R"({"completed":100,"good":99,"request_goodput":1.234,"output_throughput":400.0,)"
            R"("p99_ttft_ms":200.0,"p99_tpot_ms":30.0})",
            {200.0, std::nullopt}),
      point(4, 100,
            R"({"completed":100,"good":100,"request_goodput":2.5,"output_throughput":900.0,)"
            R"("p99_ttft_ms":400.0,"p99_tpot_ms":35.0})",
            {250.0, 330.5}),
  };
  records::RunMeasures measures;
  measures.capacity = records::KvCapacity{.kv_capacity = 54.0};
  measures.repeats = std::vector<double>{100.0, 110.0, 90.0};
  measures.failed_points = {{16, 100, false}};

  auto s = ladder::summarize_ladder(points, measures, 71.5);
  // 1000 / 20 ms per token gives 50, which takes precedence over the measured 48.123.
  EXPECT_EQ(s.tokens_per_sec_single, 50.0);
  EXPECT_EQ(s.ttft_ms, 85.13);
  EXPECT_EQ(s.ttft_p50_ms, 80.0);
  EXPECT_EQ(s.ttft_p99_ms, 120.0);
  EXPECT_EQ(s.itl_p50_ms, 20.0);
  EXPECT_EQ(s.itl_p99_ms, 25.56);
  EXPECT_EQ(s.e2e_p50_ms, 5000.0);
  EXPECT_EQ(s.e2e_p99_ms, 5500.0);
  // 8 and 4 tie on throughput: the earlier (8) is the peak and gives the power.
  EXPECT_EQ(s.tokens_per_sec_multi, 900.0);
  EXPECT_EQ(s.avg_power_w, 300.0);
  EXPECT_EQ(s.max_power_w, 330.5);
  // 8 has too few good requests; 4 beats 2.
  EXPECT_EQ(s.goodput_rps, 2.5);
  // At 8 only 190 of 200 requests, 0.95, were good, so its higher goodput of 3.0 is passed over.
  EXPECT_EQ(s.goodput_concurrency, 4u);
  // The p99 time to first token of 1500 ms fails 8, which leaves 4 as the highest pass.
  EXPECT_EQ(s.c_slo_max, 4u);
  EXPECT_EQ(s.kv_capacity, 54.0);
  EXPECT_EQ(s.cv_primary, 0.1);
  EXPECT_EQ(s.error_rate_max, 1.0);
  EXPECT_EQ(s.completion_integrity, 0.8058);  // 415 of 515
  EXPECT_EQ(s.vram_peak_gb, 71.5);
  EXPECT_EQ(s.slo_version, "ttft1000-itl50-p99");
}

// The single-stream rate comes from the point at concurrency 1: 1000 / mean_tpot_ms if that is
// positive, otherwise its output_throughput, otherwise nothing.
TEST(SummarizeLadder, SinglePointFallbacks) {
  struct Case {
    const char* name;
    const char* c1_metrics;
    std::optional<double> tokens_per_sec_single;
    std::optional<double> ttft_ms;
  };
  const Case cases[] = {
      {"tpot 20 ms", R"({"mean_tpot_ms":20.0,"output_throughput":7.0})", 50.0, std::nullopt},
      {"tpot 0 falls back", R"({"mean_tpot_ms":0.0,"output_throughput":48.126})", 48.13,
       std::nullopt},
      {"tpot null falls back", R"({"mean_tpot_ms":null,"output_throughput":7.0})", 7.0,
       std::nullopt},
      {"neither", R"({"mean_tpot_ms":-1.0})", std::nullopt, std::nullopt},
      {"mean ttft rounded", R"({"mean_ttft_ms":99.999})", std::nullopt, 100.0},
  };
  for (const auto& c : cases) {
    // The point at concurrency 2 comes first as a decoy: reading it by mistake would give 1000
    // tokens per second and a ttft of 5.
    std::vector<records::LadderPoint> points = {
        point(2, 100, R"({"mean_tpot_ms":1.0,"mean_ttft_ms":5.0})"), point(1, 15, c.c1_metrics)};
    auto s = ladder::summarize_ladder(points, {}, std::nullopt);
    EXPECT_EQ(s.tokens_per_sec_single, c.tokens_per_sec_single) << c.name;
    EXPECT_EQ(s.ttft_ms, c.ttft_ms) << c.name;
  }
}

// An eligible point gives its rounded goodput and its concurrency. A measured or failed point that
// qualifies without being eligible gives 0.0 and no concurrency; otherwise both are absent.
// Concurrency 1 or 99 prompts do not qualify, and a good count above the prompts bars a point
// rather than counting as a full share.
TEST(SummarizeLadder, GoodputTiers) {
  struct Case {
    const char* name;
    std::vector<records::LadderPoint> points;
    std::vector<records::FailedPoint> failed;
    std::optional<double> goodput_rps;
    std::optional<std::uint32_t> goodput_concurrency;
  };
  const char* good = R"({"good":100,"request_goodput":2.345})";
  const Case cases[] = {
      {"eligible point, rounded", {point(2, 100, good)}, {}, 2.35, 2},
      {"eligible tie keeps earlier", {point(8, 100, good), point(2, 100, good)}, {}, 2.35, 8},
      {"measured but short of the share",
       {point(2, 100, R"({"good":50,"request_goodput":1.0})")},
       {},
       0.0,
       std::nullopt},
      {"measured but good above prompts",
       {point(2, 100, R"({"good":101,"request_goodput":1.0})")},
       {},
       0.0,
       std::nullopt},
      {"too few prompts, qualifying failed point",
       {point(2, 99, good)},
       {{4, 100, false}},
       0.0,
       std::nullopt},
      {"failed point at c1 does not qualify", {}, {{1, 100, false}}, std::nullopt, std::nullopt},
      {"failed point with too few prompts", {}, {{4, 99, true}}, std::nullopt, std::nullopt},
      {"only c1", {point(1, 200, good)}, {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    records::RunMeasures measures;
    measures.failed_points = c.failed;
    auto s = ladder::summarize_ladder(c.points, measures, std::nullopt);
    EXPECT_EQ(s.goodput_rps, c.goodput_rps) << c.name;
    EXPECT_EQ(s.goodput_concurrency, c.goodput_concurrency) << c.name;
  }
}

TEST(SummarizeLadder, EmptyLadderKeepsOnlyFailedPointFigures) {
  records::RunMeasures measures;
  // Only the point at 8 qualifies for a goodput of 0.0, but both count in the completion ratio, 0
  // of 115.
  measures.failed_points = {{1, 15, false}, {8, 100, false}};
  auto s = ladder::summarize_ladder({}, measures, std::nullopt);
  EXPECT_EQ(s.ttft_ms, std::nullopt);
  EXPECT_EQ(s.tokens_per_sec_single, std::nullopt);
  EXPECT_EQ(s.tokens_per_sec_multi, std::nullopt);
  EXPECT_EQ(s.avg_power_w, std::nullopt);
  EXPECT_EQ(s.max_power_w, std::nullopt);
  EXPECT_EQ(s.c_slo_max, std::nullopt);
  EXPECT_EQ(s.goodput_rps, 0.0);
  EXPECT_EQ(s.goodput_concurrency, std::nullopt);
  EXPECT_EQ(s.error_rate_max, 1.0);
  EXPECT_EQ(s.completion_integrity, 0.0);
  EXPECT_EQ(s.kv_capacity, std::nullopt);
  EXPECT_EQ(s.cv_primary, std::nullopt);
}

TEST(SummarizeLadder, PeakNeedsAThroughputNumber) {
  std::vector<records::LadderPoint> points = {
      point(1, 15, R"({"output_throughput":null})", {100.0, 120.0}),
      point(2, 100, R"({})", {200.0, 90.0})};
  auto s = ladder::summarize_ladder(points, {}, std::nullopt);
  EXPECT_EQ(s.tokens_per_sec_multi, std::nullopt);
  EXPECT_EQ(s.avg_power_w, std::nullopt);
  // Maximum power is taken over the points whether or not a peak exists, so 120 wins over 90,
  // while the average belongs to the peak and is absent.
  EXPECT_EQ(s.max_power_w, 120.0);
}

}  // namespace

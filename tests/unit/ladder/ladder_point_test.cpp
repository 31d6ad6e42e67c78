/*
 * Checks the rules for judging one measured ladder point: whether its latency tails hold, whether
 * its goodput counts, and which number stands for it under an objective. Most metrics come from
 * short JSON texts that hold just the fields a case needs. Where a verdict or value rests on a
 * missing number, the answer is an empty optional, which callers must keep apart from a failure or
 * a zero.
 */
#include "ladder/point.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "support/point_metrics_text.hpp"

namespace {

using suite::v2::Objective;

using test_support::point_metrics;

records::LadderPoint point(std::uint32_t c, std::uint32_t prompts, const char* text) {
  return {.power = {}, .metrics = point_metrics(text), .concurrency = c, .num_prompts = prompts};
}

TEST(SloHoldsAt, JudgesBothTailsInclusively) {
  struct Case {
    const char* metrics;
    std::optional<bool> expected;
  };
  // The limits are 1000 ms for p99 TTFT and 50 ms for p99 TPOT, and a value equal to its limit
  // passes. One missing tail withholds the verdict even when the other is well inside its limit.
  const Case cases[] = {
      {R"({"p99_ttft_ms":1000.0,"p99_tpot_ms":50.0})", true},
      {R"({"p99_ttft_ms":1000.0001,"p99_tpot_ms":50.0})", false},
      {R"({"p99_ttft_ms":10.0,"p99_tpot_ms":50.0001})", false},
      {R"({"p99_ttft_ms":1000,"p99_tpot_ms":50})", true},  // integers read as numbers
      {R"({"p99_ttft_ms":10.0})", std::nullopt},
      {R"({"p99_ttft_ms":10.0,"p99_tpot_ms":null})", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ladder::slo_holds_at(point_metrics(c.metrics)), c.expected) << c.metrics;
}

TEST(GoodputEligible, NeedsEnoughPromptsAndGoodShare) {
  struct Case {
    const char* name;
    std::uint32_t concurrency;
    std::uint32_t prompts;
    const char* metrics;
    bool measured;
    bool eligible;
  };
  // Measured needs concurrency above 1, at least 100 prompts and a goodput number. Eligible also
  // needs a good count that is at least 99 % of the prompts and not more than all of them: of 100,
  // 99 passes while 98 and 101 do not. A missing good count blocks eligibility alone.
  const Case cases[] = {
      {"99 of 100", 2, 100, R"({"good":99,"request_goodput":1.0})", true, true},
      {"98 of 100", 2, 100, R"({"good":98,"request_goodput":1.0})", true, false},
      {"fewer than 100 prompts", 2, 99, R"({"good":100,"request_goodput":1.0})", false, false},
      {"more good than prompts", 2, 100, R"({"good":101,"request_goodput":1.0})", true, false},
      {"concurrency 1", 1, 200, R"({"good":200,"request_goodput":1.0})", false, false},
      {"no goodput", 2, 100, R"({"good":100,"request_goodput":null})", false, false},
      {"no good", 2, 100, R"({"request_goodput":1.0})", true, false},
  };
  for (const auto& c : cases) {
    auto p = point(c.concurrency, c.prompts, c.metrics);
    EXPECT_EQ(ladder::goodput_measured(p), c.measured) << c.name;
    EXPECT_EQ(ladder::goodput_eligible(p), c.eligible) << c.name;
  }
}

// The goodput a point counts for in the run's best goodput, as readers of a
// recorded run judge it too.
TEST(CountedGoodput, ZeroWhenTooFewPromptsWereGood) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    ladder::GoodputFacts facts;
    std::optional<double> expected;
  };
  // The facts are concurrency, prompts, good count and goodput. Zero is for a point that was
  // measured but whose good share is too low or impossible; empty is for one with no goodput to
  // judge. A missing good count gives empty here, although goodput_measured accepts such a point.
  const Case cases[] = {
      {"all good", {8, 100, 100, 3.84}, 3.84},
      {"99 of 100 good", {8, 100, 99, 3.8}, 3.8},
      // Every completed request met the objectives but 6 % failed: the
      // survivors' rate is not the point's goodput.
      {"6 % failed", {8, 100, 94, 3.84}, 0.0},
      {"more good than prompts", {8, 100, 101, 4.0}, 0.0},
      {"concurrency 1", {1, 100, 100, 16.0}, std::nullopt},
      {"fewer than 100 prompts", {8, 99, 99, 4.0}, std::nullopt},
      {"no good count", {8, 100, std::nullopt, 3.84}, std::nullopt},
      {"goodput not finite", {8, 100, 100, nan}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ladder::counted_goodput(c.facts), c.expected) << c.name;
}

TEST(PointThroughput, IsOutputThroughputWhenFinite) {
  EXPECT_EQ(ladder::point_throughput(point_metrics(R"({"output_throughput":100.5})")), 100.5);
  // A null rate is a missing number, so the result is empty instead of 0.
  EXPECT_EQ(ladder::point_throughput(point_metrics(R"({"output_throughput":null})")), std::nullopt);
}

TEST(PrimaryMetricValue, ReadsTheObjectivesField) {
  // The four values differ, so reading the wrong field shows up in the result.
  auto m = point_metrics(R"({"median_itl_ms":12.5,"median_e2el_ms":800.0,"request_goodput":3.5,)"
                         R"("output_throughput":1000.0})");
  struct Case {
    Objective objective;
    std::optional<double> avg_w;
    std::optional<double> expected;
  };
  // Efficiency is throughput per watt: 1000 / 250 = 4. Absent, zero or negative power leaves it
  // empty, which also keeps zero out of the division. Throughput takes no notice of the wattage it
  // is given.
  const Case cases[] = {
      {Objective::Interactive, std::nullopt, 12.5},
      {Objective::SingleShot, std::nullopt, 800.0},
      {Objective::Serving, std::nullopt, 3.5},
      {Objective::Throughput, 250.0, 1000.0},
      {Objective::Efficiency, 250.0, 4.0},
      {Objective::Efficiency, std::nullopt, std::nullopt},
      {Objective::Efficiency, 0.0, std::nullopt},
      {Objective::Efficiency, -5.0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ladder::primary_metric_value(c.objective, m, c.avg_w), c.expected)
        << suite::v2::to_string(c.objective);
}

}  // namespace

/*
 * Checks the reduction of a point's request samples to the metrics recorded for it. done() and
 * failed() build samples, and recorded() reduces them and turns the result into JSON, so rounding
 * and null are tested together with the arithmetic. The cases cover points with nothing completed,
 * the statistics and rates themselves, the limits for a good request, and values that aren't
 * finite.
 */
#include "reduce/reduce_point.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "jsonval/json_text.hpp"
#include "reduce/point_metrics_json.hpp"

namespace reduce {
namespace {

namespace json = boost::json;
using records::FailureStage;
using records::RequestSample;

// The reduction as the run records it.
json::object recorded(std::span<const RequestSample> samples, std::uint32_t prompts,
                      double duration_s) {
  return point_metrics_json(reduce_point(samples, prompts, duration_s));
}

// An answer of one token has no time per further token, hence the optional tpot. The gaps default
// to none, as most cases don't look at them.
RequestSample done(double ttft, std::optional<double> tpot, double e2el, std::uint32_t tokens,
                   std::vector<double> itl = {}, bool short_stop = false) {
  RequestSample s;
  s.ttft_ms = ttft;
  s.tpot_ms = tpot;
  s.e2el_ms = e2el;
  s.itl_ms = std::move(itl);
  s.output_tokens = tokens;
  s.completed = true;
  s.short_stop = short_stop;
  return s;
}

RequestSample failed() {
  RequestSample s;
  s.failure = records::failure_saying(FailureStage::http_status, "boom");
  s.failure->status = 500;
  return s;
}

const std::vector<std::string> kStats = {"mean_e2el_ms",   "mean_itl_ms",    "mean_tpot_ms",
                                         "mean_ttft_ms",   "median_e2el_ms", "median_itl_ms",
                                         "median_tpot_ms", "median_ttft_ms", "p99_e2el_ms",
                                         "p99_itl_ms",     "p99_tpot_ms",    "p99_ttft_ms"};

TEST(ReducePoint, NothingCompletedGivesZeroCountsAndNullStatistics) {
  // No samples and only failed ones must reduce to the same text. num_prompts is therefore the 7
  // passed in, not the number of samples, and rates are 0.0 while statistics are null.
  for (const auto& samples : {std::vector<RequestSample>{}, {failed(), failed()}}) {
    json::object m = recorded(samples, 7, 2.0);
    EXPECT_EQ(jsonval::to_compact(m),
              R"({"completed":0,"duration_s":2.0,"good":0,"mean_e2el_ms":null,"mean_itl_ms":null,)"
              R"("mean_tpot_ms":null,"mean_ttft_ms":null,"median_e2el_ms":null,)"
              R"("median_itl_ms":null,"median_tpot_ms":null,"median_ttft_ms":null,)"
              R"("num_prompts":7,"output_throughput":0.0,"p99_e2el_ms":null,"p99_itl_ms":null,)"
              R"("p99_tpot_ms":null,"p99_ttft_ms":null,"request_goodput":0.0,)"
              R"("request_throughput":0.0,"short_stops":0,"total_output_tokens":0,)"
              R"("total_token_throughput":0.0})");
  }
}

TEST(ReducePoint, ComputesStatisticsOverCompletedSamplesOnly) {
  std::vector<RequestSample> samples = {
      done(100.0, 10.0, 1100.0, 101, {8.0, 12.0}),
      failed(),
      done(300.0, 30.0, 2300.0, 51, {20.0, 40.0, 60.0}, true),
  };
  json::object m = recorded(samples, 3, 4.0);
  EXPECT_EQ(m.size(), 22u);
  EXPECT_EQ(m.at("completed"), 2);
  EXPECT_EQ(m.at("total_output_tokens"), 152);
  EXPECT_EQ(m.at("short_stops"), 1);
  // The short stop counts as good too: 300 ms and 30 ms per token are within both limits.
  EXPECT_EQ(m.at("good"), 2);
  EXPECT_EQ(m.at("num_prompts"), 3);
  EXPECT_EQ(m.at("mean_ttft_ms"), 200.0);
  EXPECT_EQ(m.at("median_ttft_ms"), 200.0);
  // Interpolated between the two values: 100 + 0.99 * 200 = 298.
  EXPECT_EQ(m.at("p99_ttft_ms"), 298.0);
  EXPECT_EQ(m.at("mean_tpot_ms"), 20.0);
  EXPECT_EQ(m.at("mean_e2el_ms"), 1700.0);
  // 8 + 12 + 20 + 40 + 60 = 140 over five gaps. Averaging the two requests' own means, 10 and 40,
  // would give 25 instead.
  EXPECT_EQ(m.at("mean_itl_ms"), 28.0);  // all gaps pooled
  EXPECT_EQ(m.at("median_itl_ms"), 20.0);
  // 152 tokens over 4 s. The total below is the same because these samples set no prompt tokens.
  EXPECT_EQ(m.at("output_throughput"), 38.0);
  EXPECT_EQ(m.at("total_token_throughput"), 38.0);
  EXPECT_EQ(m.at("request_throughput"), 0.5);
  EXPECT_EQ(m.at("request_goodput"), 0.5);
}

TEST(ReducePoint, SingleTokenAnswerHasNoTpotOrItlAndIsNotGood) {
  // With one token there is no gap to measure. The request is completed but can't show that it met
  // the limit per token, so it isn't good.
  json::object m = recorded(std::vector{done(50.0, std::nullopt, 50.0, 1)}, 1, 1.0);
  for (const char* key : {"mean_tpot_ms", "median_tpot_ms", "p99_tpot_ms", "mean_itl_ms",
                          "median_itl_ms", "p99_itl_ms"})
    EXPECT_TRUE(m.at(key).is_null()) << key;
  EXPECT_EQ(m.at("mean_ttft_ms"), 50.0);
  EXPECT_EQ(m.at("good"), 0);
  EXPECT_EQ(m.at("completed"), 1);
}

TEST(ReducePoint, GoodMeansBothObjectivesMetInclusive) {
  struct Case {
    double ttft, tpot;
    bool good;
  };
  // The first row sits exactly on both limits, 1000 ms and 50 ms; the next two exceed one limit
  // each by a hair.
  const std::vector<Case> cases = {
      {1000.0, 50.0, true},
      {1000.0001, 50.0, false},
      {1000.0, 50.0001, false},
      {0.0, 0.0, true},
  };
  for (const auto& c : cases) {
    json::object m = recorded(std::vector{done(c.ttft, c.tpot, 2000.0, 10)}, 1, 1.0);
    EXPECT_EQ(m.at("good"), c.good ? 1 : 0) << c.ttft << " " << c.tpot;
  }
}

TEST(ReducePoint, RoundsDurationButRatesUseItUnrounded) {
  struct Case {
    double duration, want_rounded;
  };
  // 1.005 has no exact double and is stored slightly below, so it rounds to 1.0. The nanosecond
  // rounds to 0.0, and rates taken from the rounded value would divide by zero.
  const std::vector<Case> cases = {{75.456, 75.46}, {1.005, 1.0}, {0.000000001, 0.0}, {2.5, 2.5}};
  for (const auto& c : cases) {
    json::object m = recorded(std::vector{done(10.0, 1.0, 20.0, 3)}, 1, c.duration);
    EXPECT_EQ(m.at("duration_s"), c.want_rounded) << c.duration;
    EXPECT_EQ(m.at("output_throughput"), 3.0 / c.duration) << c.duration;
    EXPECT_EQ(m.at("request_throughput"), 1.0 / c.duration) << c.duration;
  }
}

TEST(ReducePoint, TenAnswersOf256TokensInTwentySeconds) {
  // The times fit together: 100 ms to the first token plus 255 further tokens at 10 ms make 2650
  // ms. The rate is 2560 tokens over 20 s, or 128.
  std::vector<RequestSample> samples(10, done(100.0, 10.0, 2650.0, 256));
  json::object m = recorded(samples, 10, 20.0);
  EXPECT_EQ(m.at("output_throughput"), 128.0);
  EXPECT_EQ(m.at("total_token_throughput"), 128.0);
  EXPECT_EQ(m.at("request_throughput"), 0.5);
  EXPECT_EQ(m.at("total_output_tokens"), 2560);
}

TEST(ReducePoint, NonFiniteValuesAreSkippedNotPropagated) {
  // Only the time to first token is NaN, so it drops out of that statistic and leaves 300 as the
  // sole value.
  RequestSample odd = done(std::numeric_limits<double>::quiet_NaN(), 10.0, 100.0, 5);
  json::object m = recorded(std::vector{odd, done(300.0, 10.0, 200.0, 5)}, 2, 1.0);
  EXPECT_EQ(m.at("mean_ttft_ms"), 300.0);
  EXPECT_EQ(m.at("median_ttft_ms"), 300.0);
  // Finite values whose mean overflows have no mean.
  double big = std::numeric_limits<double>::max();
  // The sum of the two overflows to infinity, so the mean is null. The median must still be found,
  // which adding the two middle values before halving would prevent.
  m = recorded(std::vector{done(10.0, 1.0, big, 5), done(10.0, 1.0, big, 5)}, 2, 1.0);
  EXPECT_TRUE(m.at("mean_e2el_ms").is_null());
  EXPECT_EQ(m.at("median_e2el_ms"), big);
}

}  // namespace
}  // namespace reduce

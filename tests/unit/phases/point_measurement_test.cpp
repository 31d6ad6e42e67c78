/*
 * Checks small helpers around one measured point: its JSON summary, the lookup of throughput by
 * concurrency and the test for completed requests, along with reading a model's context length
 * from a models answer.
 */
#include "phases/point_measurement.hpp"

#include <gtest/gtest.h>

#include "jsonval/json_text.hpp"
#include "phases/capacity_phase.hpp"
#include "support/point_metrics_text.hpp"

namespace {

records::LadderPoint point(std::uint32_t c, const char* metrics) {
  records::LadderPoint p;
  p.concurrency = c;
  p.num_prompts = 120;
  p.metrics = test_support::point_metrics(metrics);
  return p;
}

// A metric that is absent and one given as null both come out as null, and counts are written as
// reals, so 120 becomes 120.0.
TEST(PointSummary, MetricsAsRealsAndNullWhereMissing) {
  auto p = point(4, R"({"completed":120,"median_ttft_ms":85.2,"output_throughput":950.5,)"
                    R"("request_goodput":null})");
  p.power.avg_w = 281.4;
  EXPECT_EQ(jsonval::to_compact(phases::point_summary(p)),
            R"({"avg_power_w":281.4,"bisection":false,"completed":120.0,"median_ttft_ms":85.2,)"
            R"("output_throughput":950.5,"p99_tpot_ms":null,"request_goodput":null})");
}

TEST(ThroughputAt, FirstPointAtThatConcurrency) {
  std::vector<records::LadderPoint> points = {
      point(1, R"({"output_throughput":10.0})"), point(8, R"({"output_throughput":80.0})"),
      point(2, R"({"output_throughput":20.0})"), point(8, R"({"output_throughput":99.0})")};
  // Concurrency 8 is listed twice; the earlier 80 wins over the later 99.
  EXPECT_EQ(phases::throughput_at(points, 8), 80.0);
  EXPECT_EQ(phases::throughput_at(points, 16), std::nullopt);
}

TEST(CompletedAny, NeedsAPositiveCount) {
  EXPECT_TRUE(phases::completed_any(point(1, R"({"completed":1})")));
  EXPECT_FALSE(phases::completed_any(point(1, R"({"completed":0})")));
}

// Only the first entry of data is read, and it must hold a positive JSON number, fractions
// included; a string of digits does not count. A body that is no JSON or has another shape gives
// nullopt instead of an error.
TEST(Capacity, ModelsAnswer) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {R"({"object":"list","data":[{"id":"m","max_model_len":32768}]})", 32768.0},
      {R"({"data":[{"max_model_len":4096.5},{"max_model_len":1}]})", 4096.5},
      {R"({"data":[]})", std::nullopt},
      {R"({"data":[{"max_model_len":0}]})", std::nullopt},
      {R"({"data":[{"max_model_len":"32768"}]})", std::nullopt},
      {R"({"data":{"max_model_len":1}})", std::nullopt},
      {R"([{"max_model_len":1}])", std::nullopt},
      {"<html>not found</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, expected] : cases)
    EXPECT_EQ(phases::parse_max_model_len(body), expected) << body;
  EXPECT_EQ(phases::tokens_per_request(suite::v2::LoadProfile::ContextMax), 8320.0);
  EXPECT_EQ(phases::tokens_per_request(suite::v2::LoadProfile::Vision), 384.0);
}

}  // namespace

/*
 * Checks the JSON a finished run stores: the metrics blob, and the flat columns beside it. Inputs
 * are built by hand as records, gathered in BlobInputs for the blob or passed as a summary and a
 * verdict for the columns, then compared in compact form. The cases set a disqualified run, where
 * most figures are unknown, against a full one. Between them they fix which members are left out,
 * which are null, and that values that aren't finite become null.
 */
#include "reduce/metrics_blob.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <limits>

#include "jsonval/json_text.hpp"
#include "reduce/columns.hpp"
#include "reduce/point_metrics_json.hpp"

namespace {

namespace json = boost::json;

// The prompt count is set both on the point and in its metrics, because the ladder entry writes
// its own num_prompts next to the whole result.
records::LadderPoint point(std::uint32_t c, std::uint32_t completed, bool bisection,
                           records::PowerStats power = {}) {
  records::LadderPoint p;
  p.concurrency = c;
  p.num_prompts = 100;
  p.bisection = bisection;
  p.power = power;
  p.metrics.completed = completed;
  p.metrics.num_prompts = 100;
  return p;
}

TEST(MetricsBlob, DisqualifiedRun) {
  records::RunMeasures measures;
  // More decimals than the blob keeps: 123.456 is written as 123.46 and 20.004 as 20.0.
  records::ProbeReport probe{123.456, 20.004, 32, false, false};
  json::object quality{{"samples", 0}, {"warnings", json::array{}}};
  // Holds pointers to quality and probe, so both must outlive the call that builds the blob.
  reduce::BlobInputs in{.vram_peak_gb = std::nullopt,
                        .env_quality = &quality,
                        .points = {},
                        .env_warnings = {},
                        .measures = measures,
                        .probe = &probe,
                        .truncated = std::nullopt,
                        .disqualified_reason = "ttft too high",
                        .pruned = nullptr,
                        .max_parallel = 8,
                        .output_len_policy = "fixed",
                        .profile = suite::v2::LoadProfile::Balanced};
  // The whole text is compared, so a member added, dropped or renamed fails here. With no points
  // the ladder is an empty array, while an unknown objective, truncation or video memory peak is
  // null. No env_warnings member appears when there are no warnings.
  EXPECT_EQ(
      jsonval::to_compact(reduce::build_metrics_blob(in)),
      R"({"disqualified_reason":"ttft too high","env_quality":{"samples":0,"warnings":[]},)"
      R"("failed_points":[],"generator":"native-closed-loop","ladder":[],"max_parallel_requests":8,)"
      R"("objective":null,"probe":{"itl_ms":20.0,"output_tokens":32,"timed_out":false,"ttft_ms":123.46},)"
      R"("profile":"balanced","slo":{"good_fraction":0.99,"itl_ms":50.0,"ttft_ms":1000.0,"version":"ttft1000-itl50-p99"},)"
      R"("solidity":{"completion_integrity":null,"error_rate_by_concurrency":[]},"suite":"bench-v2",)"
      R"("truncated":null,"version":6,"vram_peak_gb":null,"workload":{"output_len_policy":"fixed","seed":20260711}})");
}

TEST(MetricsBlob, FullRunMembers) {
  records::RunMeasures measures;
  measures.objective = suite::v2::Objective::Serving;
  measures.failed_points = {{16, 100, false}};
  // JSON has no infinity, so the second repeat must come out as null and still hold its place in
  // the list.
  measures.repeats = std::vector<double>{2.5, std::numeric_limits<double>::infinity()};
  records::KvCapacity capacity;
  // Only one input is known; the other inputs and the results derived from them are expected as
  // null.
  capacity.inputs.max_model_len = 32768.0;
  measures.capacity = capacity;
  // The first point has power readings and is no bisection; the second is the reverse. This covers
  // null readings and the bisection key, which a ladder entry carries only when it is true. A
  // failed point writes the key even when it is false.
  std::vector<records::LadderPoint> points = {point(1, 100, false, {250.5, 260.0}),
                                              point(6, 99, true)};
  std::vector<std::string_view> warnings = {"thermal_throttle"};
  // In order: incumbent id, metric, bar value, bound and rung. The missing id and the infinite
  // bound both become null.
  records::PruneVerdict verdict{std::nullopt, "goodput_rps", 10.0,
                                std::numeric_limits<double>::infinity(), 6};
  reduce::BlobInputs in{.vram_peak_gb = 40.13,
                        .env_quality = nullptr,
                        .points = points,
                        .env_warnings = warnings,
                        .measures = measures,
                        .probe = nullptr,
                        .truncated = "dominated",
                        .disqualified_reason = std::nullopt,
                        .pruned = &verdict,
                        .max_parallel = 16,
                        .output_len_policy = "sampled",
                        .profile = suite::v2::LoadProfile::Vision};
  auto blob = reduce::build_metrics_blob(in);
  // A null env_quality pointer and an unset reason leave their keys out altogether, unlike
  // truncated, which stays as null.
  EXPECT_FALSE(blob.contains("disqualified_reason"));
  EXPECT_FALSE(blob.contains("env_quality"));
  // Each point's metrics are written whole under "result".
  auto result_of = [](const records::LadderPoint& p) {
    // The expected text uses the same serializer as the blob, so this checks where the result is
    // placed, not the figures in it.
    return jsonval::to_compact(reduce::point_metrics_json(p.metrics));
  };
  EXPECT_EQ(
      jsonval::to_compact(blob.at("ladder")),
      R"([{"concurrency":1,"num_prompts":100,"power":{"avg_w":250.5,"max_w":260.0},"result":)" +
          result_of(points[0]) +
          R"(},{"bisection":true,"concurrency":6,"num_prompts":100,"power":{"avg_w":null,"max_w":null},"result":)" +
          result_of(points[1]) + "}]");
  EXPECT_EQ(jsonval::to_compact(blob.at("failed_points")),
            R"([{"bisection":false,"concurrency":16,"num_prompts":100}])");
  EXPECT_EQ(
      jsonval::to_compact(blob.at("capacity")),
      R"({"basis":null,"inputs":{"block_size":null,"max_model_len":32768.0,"num_gpu_blocks":null},"kv_capacity":null,"kv_tokens":null,"seats_at_profile":null})");
  EXPECT_EQ(
      jsonval::to_compact(blob.at("pruned")),
      R"({"bar_metric":"goodput_rps","bar_value":10.0,"bound":null,"incumbent_benchmark_id":null,"rung":6})");
  EXPECT_EQ(jsonval::to_compact(blob.at("repeats")),
            R"({"metric":"request_goodput","objective":"serving","values":[2.5,null]})");
  EXPECT_EQ(jsonval::to_compact(blob.at("env_warnings")), R"(["thermal_throttle"])");
  EXPECT_EQ(blob.at("objective"), "serving");
  EXPECT_EQ(blob.at("truncated"), "dominated");
  EXPECT_EQ(blob.at("profile"), "vision");
}

TEST(Columns, DisqualifiedRunIsNullButForSloVersionAndVram) {
  records::LadderSummary summary;
  summary.vram_peak_gb = 12.5;
  auto columns = reduce::columns_json(summary, std::nullopt);
  // The loop below sees only the keys that exist, so this count is what catches a missing column.
  ASSERT_EQ(columns.size(), 24u);
  for (const auto& kv : columns) {
    if (kv.key() == "slo_version")
      EXPECT_EQ(kv.value(), "ttft1000-itl50-p99");
    else if (kv.key() == "vram_peak_gb")
      EXPECT_EQ(kv.value(), 12.5);
    else
      EXPECT_TRUE(kv.value().is_null()) << kv.key();
  }
}

TEST(Columns, IntegersPruningAndPower) {
  records::LadderSummary summary;
  // Zero is a real answer here and must be written as 0, not mistaken for an unknown value.
  summary.c_slo_max = 0;
  summary.goodput_concurrency = 4;
  summary.avg_power_w = std::numeric_limits<double>::quiet_NaN();
  records::PruneVerdict verdict{std::nullopt, "itl_p50_ms", 20.0, 25.0, 1};
  auto columns = jsonval::to_compact(reduce::columns_json(summary, verdict));
  EXPECT_NE(columns.find(R"("c_slo_max":0,)"), std::string::npos);
  EXPECT_NE(columns.find(R"("goodput_concurrency":4,)"), std::string::npos);
  EXPECT_NE(columns.find(R"("avg_power_w":null,)"), std::string::npos);
  EXPECT_NE(columns.find(R"("incumbent_benchmark_id":null,)"), std::string::npos);
  // Searching for three keys in one string also checks that they stand next to each other in this
  // order.
  EXPECT_NE(
      columns.find(R"("pruned_bar_metric":"itl_p50_ms","pruned_bar_value":20.0,"pruned_rung":1,)"),
      std::string::npos);
  EXPECT_EQ(jsonval::to_compact(reduce::power_json({250.5, std::nullopt})),
            R"({"avg_w":250.5,"max_w":null})");
}

}  // namespace

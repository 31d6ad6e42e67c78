// The lines that tell the user what the records cannot: a model the server
// does not list, a KV capacity it does not publish, headline figures from a
// point where the engine died.
#include <gtest/gtest.h>

#include "phases/capacity_phase.hpp"
#include "phases/engine_stop.hpp"
#include "phases/model_check.hpp"
#include "support/point_metrics_text.hpp"

namespace phases {
namespace {

// The lookup parses the server's model list and gives no line both when "m" is listed and when the
// body holds no usable list, so a malformed answer raises no false notice. A valid list with no
// entries does give a line.
TEST(ModelNotListed, NamesAFewListedIdsEscaped) {
  const std::string why = "; a server that ignores the name answers with its own model";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {"listed", R"({"data":[{"id":"other"},{"id":"m"}]})", std::nullopt},
      {"not listed", R"({"object":"list","data":[{"id":"llama-3"}]})",
       R"([bench] the model "m" is not among the models the server lists: "llama-3")" + why},
      {"many",
       R"({"data":[{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"},{"id":"e"},{"id":"f"},)"
       R"({"id":"g"}]})",
       R"([bench] the model "m" is not among the models the server lists: "a", "b", "c", "d", )"
       R"("e" and 2 more)" +
           why},
      {"none", R"({"data":[]})",
       R"([bench] the model "m" is not among the models the server lists (it lists none))" + why},
      {"hostile id", "{\"data\":[{\"id\":\"x\\u001b[2J\xE2\x80\xAEy\"}]}",
       R"([bench] the model "m" is not among the models the server lists: "x\u001b[2J\u202ey")" +
           why},
      {"not JSON", "<html>models</html>", std::nullopt},
      {"no list", R"({"data":{"id":"x"}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model_not_listed_line("m", c.body), c.line) << c.name;
}

TEST(KvCapacityNullLine, SaysWhichFigureIsMissing) {
  records::KvCapacity known;
  known.kv_capacity = 12.0;
  EXPECT_EQ(kv_capacity_null_line(known), std::nullopt);

  // max_model_len is set here so that the cache figures are the one thing missing; the message
  // must then point at /metrics and not at /v1/models.
  records::KvCapacity no_metric;
  no_metric.inputs.max_model_len = 4096.0;
  EXPECT_EQ(kv_capacity_null_line(no_metric),
            "[bench] kv_capacity is null: the engine's /metrics has no vllm:cache_config_info "
            "line with num_gpu_blocks and block_size (only vLLM publishes it)");
  // The reverse case: both cache figures are present, so the model length is what is left to name.
  records::KvCapacity no_length;
  no_length.inputs.num_gpu_blocks = 100.0;
  no_length.inputs.block_size = 16.0;
  EXPECT_EQ(kv_capacity_null_line(no_length),
            "[bench] kv_capacity is null: /v1/models gives no max_model_len for the first model");
}

// Builds a ladder point from the two values the headline choice needs here; std::to_string writes
// 50.0 as 50.000000, which is still valid JSON.
records::LadderPoint point(std::uint32_t c, double throughput) {
  records::LadderPoint p;
  p.concurrency = c;
  p.metrics =
      test_support::point_metrics(R"({"output_throughput":)" + std::to_string(throughput) + "}");
  return p;
}

// The highest throughput, 300 at c=8, sits in the middle of the list, so picking the first or last
// point would fail. A stop at c=2, a stop with the flag set and no stop at all each give no line.
TEST(StoppedEngineHeadline, OnlyWhenTheHeadlinePointIsWhereItStopped) {
  const std::vector<records::LadderPoint> points = {point(1, 50.0), point(8, 300.0),
                                                    point(2, 90.0)};
  EXPECT_EQ(stopped_engine_headline_line(points, EngineStop{8, false, 40, 100}),
            "[bench] the engine stopped answering during the point at c=8: 40 of 100 requests "
            "failed (error rate 40 %), and the headline figures come from that point");
  EXPECT_EQ(stopped_engine_headline_line(points, EngineStop{2, false, 40, 100}), std::nullopt);
  EXPECT_EQ(stopped_engine_headline_line(points, EngineStop{8, true, 40, 100}), std::nullopt);
  EXPECT_EQ(stopped_engine_headline_line(points, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace phases

// Engines that go quiet: before the answer head, after the head, between two
// tokens, and after the last event with the connection left open. Only the
// probe has a short deadline (its time limit plus half a second), so the
// stalls are aimed at the probe; the other requests are answered at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/fault_support.hpp"

namespace fault {
namespace {

struct StallCase {
  const char* name;
  void (*probe)(ScriptedEngine::Exchange&);
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class FaultStallBeforeFirstToken : public ::testing::TestWithParam<StallCase> {};

// The probe's first-token deadline is 10 s + 0.5 s for the balanced profile;
// it passes, and the recipe is disqualified for its first-token time.
TEST_P(FaultStallBeforeFirstToken, ProbeGivesUpAtItsDeadline) {
  auto probe = GetParam().probe;
  ScriptedEngine engine([probe](ScriptedEngine::Exchange& ex) {
    if (is_probe(ex.request))
      probe(ex);
    else
      answer_honestly(ex);
  });
  Workspace ws;
  auto run = run_bench(ws.job(engine.base_url(), 2), 60s);
  expect_sound(run);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_GE(run.seconds, 10.4);
  EXPECT_LT(run.seconds, 20.0);
  EXPECT_EQ(run.course(),
            (std::vector<std::string>{"phase:warmup", "phase:probe", "result:disqualified"}));
  const std::string reason = "TTFT > 10000 ms exceeds the 10000 ms cap for profile balanced";
  EXPECT_TRUE(run.err.ends_with("[bench] recipe disqualified: " + reason + "\n")) << run.err;
  auto result = run.result();
  ASSERT_FALSE(result.is_null());
  const auto& metrics = result.at("metrics");
  EXPECT_EQ(metrics.at("disqualified_reason"), boost::json::value(reason));
  EXPECT_EQ(metrics.at("probe").at("timed_out"), true);
  EXPECT_TRUE(metrics.at("probe").at("ttft_ms").is_null());
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, FaultStallBeforeFirstToken,
    ::testing::Values(StallCase{"no_head", [](ScriptedEngine::Exchange& ex) { ex.stall(); }},
                      StallCase{"head_then_nothing",
                                [](ScriptedEngine::Exchange& ex) {
                                  ex.write(stream_head_chunked);
                                  ex.stall();
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// Once text has come, a gap longer than the probe's own limit does not end
// the stream: the wait between chunks is the long one.
TEST(FaultStall, GapAfterTheFirstTokenOutlastsTheProbeLimit) {
  ScriptedEngine engine([](ScriptedEngine::Exchange& ex) {
    if (!is_probe(ex.request)) return answer_honestly(ex);
    ex.write(stream_head_chunked);
    ex.write(chunk(text_event(" tok")));
    ex.sleep(11s);
    std::string rest;
    for (int i = 2; i <= 32; ++i) rest += text_event(" tok", i == 32 ? "length" : "");
    ex.write(chunk(rest + usage_event(32) + "data: [DONE]\n\n") + "0\r\n\r\n");
  });
  Workspace ws;
  auto run = run_bench(ws.job(engine.base_url(), 1, "interactive"), 60s);
  expect_sound(run);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.course(), (std::vector<std::string>{"phase:warmup", "phase:probe", "phase:ladder",
                                                    "point", "result:ok"}));
  auto result = run.result();
  ASSERT_FALSE(result.is_null());
  const auto& probe = result.at("metrics").at("probe");
  EXPECT_EQ(probe.at("timed_out"), false);
  EXPECT_EQ(probe.at("output_tokens"), 32);
  EXPECT_LT(probe.at("ttft_ms").to_number<double>(), 1000.0);
  // 11 s spread over 31 gaps.
  EXPECT_NEAR(probe.at("itl_ms").to_number<double>(), 11000.0 / 31, 30.0);
}

// The events end with [DONE] but the connection stays open for a while and
// only then closes: each request's end-to-end latency is taken at its finish,
// not when the server finally lets go.
TEST(FaultStall, StreamKeptOpenAfterDone) {
  constexpr auto hold = 600ms;
  ScriptedEngine engine([hold](ScriptedEngine::Exchange& ex) {
    if (ex.request.warmup()) return answer_honestly(ex);
    if (is_probe(ex.request)) return answer_probe(ex);
    ex.write(std::string(stream_head_close) + honest_events(ex.request.max_tokens()));
    ex.sleep(hold);
    ex.close();
  });
  Workspace ws;
  auto run = run_bench(ws.job(engine.base_url(), 1, "interactive"), 90s);
  expect_sound(run);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto result = run.result();
  ASSERT_FALSE(result.is_null());
  const auto& ladder = result.at("metrics").at("ladder").as_array();
  ASSERT_EQ(ladder.size(), 1u);
  EXPECT_TRUE(completed_every_prompt(ladder[0], {.tokens = 256}));
  const auto& m = ladder[0].at("result");
  const auto prompts = ladder[0].at("num_prompts").to_number<std::int64_t>();
  EXPECT_LT(m.at("median_e2el_ms").to_number<double>(), 300.0);
  // The point still lasted as long as the server held every stream.
  EXPECT_GE(m.at("duration_s").to_number<double>(),
            0.9 * static_cast<double>(prompts) * std::chrono::duration<double>(hold).count());
}

}  // namespace
}  // namespace fault

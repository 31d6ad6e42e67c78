#include "report/store_source.hpp"

#include <gtest/gtest.h>

#include "report/leaderboard_columns.hpp"
#include "report/run_caveats.hpp"

namespace {

sweep::RunRow row(std::int64_t id, const char* recipe, const char* state) {
  sweep::RunRow r;
  r.benchmark_id = id;
  r.sweep = "s";
  r.recipe = recipe;
  r.params = "{}";
  r.state = *sweep::parse_run_state(state);
  return r;
}

std::string result(const char* status, const char* truncated = "plateau") {
  return std::string(R"({"bench_version":"v","columns":{"itl_p50_ms":2.0},"event":"result",)") +
         R"("metrics":{"objective":"interactive","truncated":")" + truncated + R"("},"status":")" +
         status + R"("})";
}

TEST(StoreSource, RunsAreNamedByRecipeAndDominatedOnesNameTheirWinner) {
  auto first = row(1, "fast", "ok");
  first.params = R"({"itl":1})";
  auto second = row(2, "slow", "dominated");
  second.incumbent_benchmark_id = 1;
  auto third = row(3, "gone", "engine_failed");
  third.note = "the engine exited with status 1 before it answered GET /v1/models with 200";
  const auto running = row(4, "later", "running");
  const auto entries = report::store_entries({first, second, third, running},
                                             {{result("ok")}, {result("dominated")}, {}, {}});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, R"(#1 fast {"itl":1})");
  EXPECT_FALSE(entries[0].reason);
  EXPECT_EQ(entries[1].status, "dominated");
  EXPECT_EQ(entries[1].reason, "lost to #1 fast");
  EXPECT_EQ(entries[2].status, "engine_failed");
  EXPECT_EQ(entries[2].reason, third.note);
}

TEST(StoreSource, CaveatsComeFromTheBenchLinesAndTheTruncation) {
  struct Case {
    const char* stderr_text;
    const char* truncated;
    std::vector<std::string> caveats;
  };
  const Case cases[] = {
      {"", "plateau", {}},
      {"[bench] the engine may be truncating prompts: it reported 10 prompt tokens\n",
       "plateau",
       {"prompts truncated"}},
      {"[bench] point c=8: 8 of 100 requests failed: 8 x HTTP 500\n",
       "engine_failed",
       {"requests failed", "engine stopped answering"}},
  };
  for (const auto& c : cases) {
    report::RunModel run;
    report::apply_line(run, result("ok", c.truncated));
    EXPECT_EQ(report::run_caveats(c.stderr_text, run), c.caveats) << c.stderr_text;
  }
  auto r = row(1, "cut", "ok");
  r.stderr_text = "[bench] the engine may be truncating prompts: x\n";
  EXPECT_EQ(report::status_text(report::store_entries({r}, {{result("ok")}}).at(0)),
            "ok: caveats: prompts truncated");
}

}  // namespace

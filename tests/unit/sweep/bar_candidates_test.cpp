#include "sweep/store/bar_candidates.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "sweep/plan/results_exchange.hpp"

namespace {

// A throughput run's result record: c=1 clean, c=4 with `completed` of its
// 530 requests at `tps` tokens/s, which is the headline.
std::string result_line(int completed, double tps) {
  return R"({"bench_version":"v","columns":{"tokens_per_sec_multi":)" + std::to_string(tps) +
         R"(},"event":"result","metrics":{"objective":"throughput","ladder":[)"
         R"({"concurrency":1,"num_prompts":15,"result":{"completed":15,"output_throughput":250.0}},)"
         R"({"concurrency":4,"num_prompts":530,"result":{"completed":)" +
         std::to_string(completed) + R"(,"output_throughput":)" + std::to_string(tps) +
         R"(}}]},"status":"ok"})";
}

TEST(BarCandidates, ARunWhoseEngineDiedUnderItsHeadlineSetsNoBar) {
  test_support::TempDir dir;
  auto store = sweep::Store::open((dir.path() / "s.db").string());
  ASSERT_TRUE(store);
  const auto add = [&](const char* recipe, int completed, double tps, const std::string& err) {
    auto id = store->begin_run({"sw", recipe, "{}", "throughput", std::nullopt});
    ASSERT_TRUE(id);
    ASSERT_TRUE(store->add_record(*id, 0, R"({"event":"phase","phase":"ladder"})"));
    ASSERT_TRUE(store->add_record(*id, 1, result_line(completed, tps)));
    sweep::RunEnd end;
    end.state = sweep::RunState::Ok;
    end.exit_status = 0;
    end.columns = R"({"tokens_per_sec_multi":)" + std::to_string(tps) + "}";
    end.stderr_text = err;
    ASSERT_TRUE(store->finish_run(*id, end));
  };
  // Killed 20 s into c=4: the records alone show it.
  add("killed", 318, 1115.0, "");
  // Few requests lost, but the harness saw the engine stop answering.
  add("stopped", 528, 1200.0,
      "[bench] the engine stopped answering during the point at c=4: 2 of 530 requests failed "
      "(error rate 0 %), and the headline figures come from that point\n");
  add("healthy", 530, 1014.0, "");
  // Ended ok with columns of its own but no record to show for them.
  {
    auto id = store->begin_run({"sw", "claimed", "{}", "throughput", std::nullopt});
    ASSERT_TRUE(id);
    ASSERT_TRUE(store->finish_run(*id, {.state = sweep::RunState::Ok,
                                        .bench_version = "v",
                                        .exit_status = 0,
                                        .columns = R"({"tokens_per_sec_multi":1e308})"}));
  }

  const auto rows = store->runs("sw");
  ASSERT_TRUE(rows);
  const auto candidates = sweep::bar_candidates(*store, *rows);
  ASSERT_TRUE(candidates);
  ASSERT_EQ(candidates->size(), 4u);
  EXPECT_NE((*candidates)[0].flaw.find("c=4 lost 212 of 530"), std::string::npos);
  EXPECT_NE((*candidates)[1].flaw.find("stopped answering"), std::string::npos);
  EXPECT_EQ((*candidates)[2].flaw, "");
  EXPECT_EQ((*candidates)[3].flaw, "the run has no result record");

  const auto bar = sweep::choose_bar("throughput", "", *candidates);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->incumbent, 3);
  EXPECT_EQ(bar->value, 1014.0);
  // A job on another node reads the same choice.
  const auto exchanged = sweep::parse_incumbents(sweep::incumbents_json(*candidates));
  ASSERT_EQ(exchanged.size(), 1u);
  EXPECT_EQ(exchanged[0].benchmark_id, 3);
}

}  // namespace

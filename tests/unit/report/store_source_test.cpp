/*
 * Checks how stored sweep rows become leaderboard entries and which caveats a run is given.
 * store_entries matches rows with their result lines and figure lines by position. run_caveats
 * goes by the figures if there are any and by the "[bench] " words of stderr if not; that the
 * engine stopped answering it takes from the result record in both cases. status_text then joins
 * status and caveats into the text shown.
 */
#include "report/store_source.hpp"

#include <gtest/gtest.h>

#include "report/figures.hpp"
#include "report/leaderboard_columns.hpp"
#include "report/run_caveats.hpp"

namespace {

// The state must be a name that parse_run_state knows, as its result is dereferenced at once.
sweep::RunRow row(std::int64_t id, const char* recipe, const char* state) {
  sweep::RunRow r;
  r.benchmark_id = id;
  r.sweep = "s";
  r.recipe = recipe;
  r.params = "{}";
  r.state = *sweep::parse_run_state(state);
  return r;
}

// Both arguments are pasted into the JSON unescaped, so they must not contain quotes or
// backslashes. The default, plateau, is a truncation that adds no caveat.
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
  // A row still running is left out: four rows go in and three entries come out.
  const auto running = row(4, "later", "running");
  // The second list follows the rows by index. The engine_failed row has no result and still gets
  // an entry, with its state as the status and its note as the reason.
  const auto entries = report::store_entries({first, second, third, running},
                                             {{result("ok")}, {result("dominated")}, {}, {}});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, R"(#1 fast {"itl":1})");
  EXPECT_FALSE(entries[0].reason);
  EXPECT_EQ(entries[1].status, "dominated");
  // The winner is found through incumbent_benchmark_id and named without its params, unlike the
  // entry's own name.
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
    // The empty figures send run_caveats to the words in stderr_text, while "engine stopped
    // answering" comes from the truncated value in the result record.
    EXPECT_EQ(report::run_caveats({}, c.stderr_text, run), c.caveats) << c.stderr_text;
  }
  auto r = row(1, "cut", "ok");
  r.stderr_text = "[bench] the engine may be truncating prompts: x\n";
  EXPECT_EQ(report::status_text(report::store_entries({r}, {{result("ok")}}).at(0)),
            "ok: caveats: prompts truncated");
}

// A run with figures is judged by them alone: its "[bench] " lines, which say
// the same in words, are read only for a run without any.
TEST(StoreSource, CaveatsComeFromTheFiguresWhenTheRunHasThem) {
  const std::string failed_8 =
      R"({"kind":"failures","concurrency":8,"requests":100,"failed":8,"resent":0,"groups":[]})";
  const std::string truncating =
      R"({"kind":"caveat","caveat":"prompts_truncated","concurrency":16})";
  const std::string point = R"({"kind":"engine_point","concurrency":1,"running_max":1})";
  // Read as words, these lines yield both caveats, so a case that passes them and expects none
  // shows that they were not read.
  const std::string bench_lines =
      "[bench] the engine may be truncating prompts: x\n"
      "[bench] point c=8: 8 of 100 requests failed: 8 x HTTP 500\n";
  struct Case {
    const char* name;
    std::vector<std::string> figures;
    std::string stderr_text;
    const char* truncated;
    std::vector<std::string> caveats;
  };
  // One line with a kind is enough to make figures, even if the kind is unknown; "[1]" and an
  // object without a kind are not. Caveats come out in an order of their own: truncating stands
  // last in the final case and yet leads its list. client_bound is given twice there and shown
  // once.
  const std::vector<Case> cases = {
      {"truncation and failures",
       {point, truncating, failed_8},
       "",
       "plateau",
       {"prompts truncated", "requests failed"}},
      {"figures say nothing, the words are not read", {point}, bench_lines, "plateau", {}},
      {"only resent requests",
       {R"({"kind":"failures","concurrency":8,"requests":100,"failed":0,"resent":3})"},
       "",
       "plateau",
       {}},
      {"an unknown kind still makes figures", {R"({"kind":"later"})"}, bench_lines, "plateau", {}},
      {"lines without a kind make none",
       {"[1]", R"({"caveat":"x"})"},
       bench_lines,
       "plateau",
       {"prompts truncated", "requests failed"}},
      {"the stop comes from the result record",
       {failed_8, R"({"kind":"caveat","caveat":"engine_stopped_answering","concurrency":8})"},
       "",
       "engine_failed",
       {"requests failed", "engine stopped answering"}},
      {"a stop caveat alone is not the result's word",
       {R"({"kind":"caveat","caveat":"engine_stopped_answering","concurrency":8})"},
       "",
       "plateau",
       {}},
      {"newer caveats, once each, unknown ones skipped",
       {R"({"kind":"caveat","caveat":"token_count_mismatch","concurrency":4,"difference":-0.12})",
        R"({"kind":"caveat","caveat":"client_bound","concurrency":40,"offered_rps":16})",
        R"({"kind":"caveat","caveat":"client_bound","concurrency":80,"offered_rps":32})",
        R"({"kind":"caveat","caveat":"gpu_on_fire","concurrency":2})",
        R"({"kind":"caveat","caveat":"engine_page_unread","concurrency":null})", truncating},
       "",
       "engine_failed",
       {"prompts truncated", "engine stopped answering", "client bound", "engine view missing",
        "token counts disagree"}},
  };
  for (const auto& c : cases) {
    report::RunModel run;
    report::apply_line(run, result("ok", c.truncated));
    EXPECT_EQ(report::run_caveats(report::figures_from_lines(c.figures), c.stderr_text, run),
              c.caveats)
        << c.name;
  }
  // The store's figure lines reach the board, beside a row without any.
  auto with = row(1, "cut", "ok");
  // Both rows get the same stderr text, so a difference in their caveats can come from the figures
  // alone.
  with.stderr_text = "[bench] point c=8: 8 of 100 requests failed: 8 x HTTP 500\n";
  auto without = row(2, "old", "ok");
  without.stderr_text = with.stderr_text;
  // The figures list has one entry for two rows: the second row counts as having none and falls
  // back to its stderr text.
  const auto entries = report::store_entries({with, without}, {{result("ok")}, {result("ok")}},
                                             {{point, truncating}});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(report::status_text(entries[0]), "ok: caveats: prompts truncated");
  EXPECT_EQ(report::status_text(entries[1]), "ok: caveats: requests failed");
}

}  // namespace

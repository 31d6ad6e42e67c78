/*
 * Checks how a finished benchmark run is judged and how its progress is put into words. A table
 * drives the verdict: each row feeds a wait status, an optional result record and stderr text to
 * harness_verdict, then compares the state and note that come back. The remaining tests pin the
 * helpers around it: cutting output to its tail, turning JSON events into one-line summaries, and
 * naming the ladder points a pruned run left out. Expected strings are compared literally, so a
 * wording change in the code must be repeated here.
 */
#include "sweep/plan/verdict.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/json/parse.hpp>

#include "job/job.hpp"
#include "sweep/plan/progress_lines.hpp"

namespace {

// Builds the status wait() reports for a normal exit: the code sits in the second byte and the low
// bits are zero, so exited(1) is 256. A death by signal has the signal number in the low bits
// instead, which is why the killed row passes SIGKILL bare.
constexpr int exited(int code) { return code << 8; }

struct Case {
  const char* what;
  int wait_status;
  const char* result;  // "" for none
  const char* stderr_text;
  const char* state;
  const char* note;
};

class HarnessVerdict : public testing::TestWithParam<Case> {};

TEST_P(HarnessVerdict, NamesTheStateAndWhy) {
  const Case& c = GetParam();
  std::optional<boost::json::object> result;
  // An empty string leaves the optional unset, so the verdict must come from the wait status and
  // stderr alone.
  if (*c.result) result = sweep::result_record(c.result);
  // Two rows exit with 1 and have no result; just the stderr text separates them. "internal error"
  // after "harness failure:" gives interrupted, the other message gives failed, and the unrelated
  // NVML line stays out of the note.
  const auto end = sweep::harness_verdict(c.wait_status, result, c.stderr_text);
  EXPECT_EQ(sweep::to_text(end.state), c.state);
  EXPECT_EQ(end.note, c.note);
}

// The lambda at the end makes each row's first field the test name suffix, so these must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, HarnessVerdict,
    testing::Values(
        Case{"ok", exited(0),
             R"({"event":"result","status":"ok","bench_version":"v","columns":{"a":1}})", "", "ok",
             ""},
        // The harness says the headline comes from a point where the engine died.
        Case{"ok_engine_stopped", exited(0),
             R"({"event":"result","status":"ok","metrics":{"ladder":[]}})",
             "[bench] the engine stopped answering during the point at c=4: 3 of 9 requests "
             "failed (error rate 33 %), and the headline figures come from that point\n",
             "ok",
             "sets no bar: the engine stopped answering during its headline point c=4: 3 of 9 "
             "requests failed (error rate 33 %)"},
        Case{"dominated", exited(0), R"({"event":"result","status":"dominated"})", "", "dominated",
             ""},
        Case{"harness_failure", exited(1), "",
             "[bench] NVML unavailable\n[bench] harness failure: engine produced no measurable "
             "response: x\n",
             "failed", "harness failure: engine produced no measurable response: x"},
        Case{"internal_error", exited(1), "",
             "[bench] harness failure: internal error: out of memory\n", "interrupted",
             "harness failure: internal error: out of memory"},
        Case{"no_result", exited(0), "", "", "failed", "the harness ended without a result record"},
        Case{"killed", SIGKILL, "", "", "failed", "the harness was killed by signal 9"}),
    [](const auto& info) { return std::string(info.param.what); });

// The line limit and the byte limit both apply. A final newline does not count as an extra line,
// and "abcdef" with 3 bytes keeps its end, "def", even though that cuts into a line.
TEST(TailLines, KeepsTheLastLinesWithinTheBytes) {
  EXPECT_EQ(sweep::tail_lines("a\nb\nc\n", 2, 100), "b\nc");
  EXPECT_EQ(sweep::tail_lines("a\nb\nc", 5, 100), "a\nb\nc");
  EXPECT_EQ(sweep::tail_lines("abcdef", 5, 3), "def");
  EXPECT_EQ(sweep::tail_lines("", 5, 3), "");
}

TEST(ProgressLines, APointShowsItsRungThroughputAndLatencies) {
  // Figures are rounded to one decimal, so 1234.56 shows as 1234.6. 12.25 is an exact tie in
  // binary and goes to the even digit, 12.2. A null figure shows as a dash.
  EXPECT_EQ(sweep::point_line(R"({"concurrency":8,"event":"point","num_prompts":64,"phase":"ladder",
      "summary":{"median_ttft_ms":12.25,"output_throughput":1234.56,"p99_tpot_ms":null}})"),
            "[sweep] point c=8 (ladder): 1234.6 tokens/s, TTFT p50 12.2 ms, TPOT p99 - ms");
  EXPECT_FALSE(sweep::point_line(R"({"event":"phase","phase":"ladder"})"));
  // A concurrency comes back for a point of the ladder phase; the same point in the repeat phase
  // yields nothing.
  EXPECT_EQ(sweep::ladder_concurrency(R"({"concurrency":8,"event":"point","phase":"ladder"})"), 8u);
  EXPECT_FALSE(sweep::ladder_concurrency(R"({"concurrency":8,"event":"point","phase":"repeat"})"));
}

// A run pruned only at its last point says what its objective's bound
// waited for; one pruned earlier names the points it did not need.
TEST(ProgressLines, ADominatedVerdictSaysWhyItWasNotPrunedEarlier) {
  struct Case {
    const char* objective;
    std::vector<std::uint32_t> unclimbed;
    const char* tail;
  };
  for (const auto& c : std::vector<Case>{
           {"throughput",
            {},
            "; pruned only at its last point, c=16: its throughput bound needs the ladder's top "
            "point"},
           {"serving",
            {},
            "; pruned only at its last point, c=16: its serving bound needs a point that breaks "
            "the latency objective"},
           {"interactive", {16}, "; ladder points not needed: c=16"}}) {
    sweep::VerdictFacts f;
    f.recipe = "r";
    f.end.state = sweep::RunState::Dominated;
    // The objective is spliced between raw string pieces, so the rows share one pruned record and
    // differ in the objective and the unclimbed points alone.
    f.result = boost::json::parse(std::string(R"({"metrics":{"objective":")") + c.objective +
                                  R"(","pruned":{"rung":16,"bar_metric":"m","bar_value":2.0,)"
                                  R"("bound":1.0,"incumbent_benchmark_id":1}}})")
                   .as_object();
    f.seconds = 3;
    f.unclimbed = c.unclimbed;
    const std::string line = sweep::verdict_line(f);
    // The opening is the same for all rows. Checking start and end separately leaves the varying
    // reason to the tail.
    EXPECT_TRUE(
        line.starts_with("[sweep] r: dominated by benchmark 1 (m at best 1.0 against a "
                         "bar of 2.0) in 3.0 s"))
        << line;
    EXPECT_TRUE(line.ends_with(c.tail)) << line;
  }
}

TEST(ProgressLines, UnclimbedRungsFollowTheObjectivesLadder) {
  const auto job = [](std::string_view objective) {
    auto j = job::parse_json(R"({"baseUrl":"http://h","model":"m","profile":"balanced",)"
                             R"("maxParallel":16,"objective":")" +
                             std::string(objective) + R"("})");
    EXPECT_TRUE(j) << j.error().display();
    return *j;
  };
  // With maxParallel 16, the serving ladder still owes 2, 4 and 8 once 1 and 16 are done, while
  // the interactive one goes from 1 straight to 16.
  EXPECT_EQ(sweep::unclimbed_rungs(job("serving"), {1, 16}), (std::vector<std::uint32_t>{2, 4, 8}));
  EXPECT_EQ(sweep::unclimbed_rungs(job("interactive"), {1}), (std::vector<std::uint32_t>{16}));
}

}  // namespace

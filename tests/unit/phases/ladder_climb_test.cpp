/*
 * Drives the ladder climb against a fake engine that maps each concurrency to a throughput or to
 * no completions. The climb awaits one callback to measure a rung, files the point in the shared
 * state as kept or failed, and passes kept points to a second callback. The tests then compare the
 * order of requests, the state and the final result. Since the top rung is measured right after
 * rung 1, later rungs can be judged against it and the climb can stop early.
 */
#include "phases/ladder_climb.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/io_runner.hpp"

namespace {

using suite::v2::Objective;

// What the fake engine does at each concurrency: the output throughput of a
// point that completes its requests, or nullopt for one that completes none.
using Engine = std::map<std::uint32_t, std::optional<double>>;

struct Climbed {
  std::vector<std::uint32_t> measured;  // in the order asked for
  std::vector<std::uint32_t> reported;  // rungs handed to the record writer
  phases::LadderState state;
  std::optional<records::PruneVerdict> dominated;
  std::optional<error::ErrorKind> error;
};

Climbed climb(const job::Job& job, const Engine& engine) {
  Climbed out;
  out.state.request_seconds = 1.0;
  out.state.prompt_cap = 1000;
  // The coroutine uses its captures through this closure, so the closure has to live until the
  // last rung is done; the loop is run to the end within this function.
  phases::MeasureRung measure =
      [&](std::uint32_t c, std::uint32_t prompts) -> boost::asio::awaitable<records::LadderPoint> {
    out.measured.push_back(c);
    records::LadderPoint point;
    point.concurrency = c;
    point.num_prompts = prompts;
    // at() throws for a concurrency missing from the map, so a case must list every rung it
    // expects to be measured.
    if (auto tps = engine.at(c)) {
      point.metrics.completed = prompts;
      point.metrics.output_throughput = *tps;
    }
    co_return point;
  };
  phases::RungMeasured reported = [&](const records::LadderPoint& p) {
    out.reported.push_back(p.concurrency);
  };
  boost::asio::io_context ioc;
  auto end = test_io::run(ioc, phases::climb_ladder(job, out.state, measure, reported));
  if (end)
    out.dominated = end->dominated;
  else
    out.error = end.error().kind;
  return out;
}

job::Job job_of(std::optional<Objective> objective, std::uint32_t max_parallel) {
  job::Job job;
  job.objective = objective;
  job.max_parallel = max_parallel;
  return job;
}

// A plateau is a rung in between that reaches 95 % of the top's throughput: with 800 at the top,
// 760 is just enough, and 790 at rung 2 ends the climb before 4. At rung 4 nothing is left to
// skip, yet the climb is still marked as truncated. A top of 0 has to be excluded, since any
// throughput would satisfy that share.
TEST(LadderClimb, FollowsTheObjectivesLadderUntilPlateauOrFailure) {
  struct Case {
    const char* name;
    job::Job job;
    Engine engine;
    std::vector<std::uint32_t> measured;
    std::vector<std::uint32_t> kept;  // successful points, also the ones reported
    std::vector<std::uint32_t> failed;
    std::optional<std::string_view> truncated;
  };
  const Engine growing{{1, 100.0}, {2, 200.0}, {4, 400.0}, {8, 800.0}};
  const Case cases[] = {
      {"end points only without a full-ladder objective",
       job_of(Objective::Throughput, 8),
       growing,
       {1, 8},
       {1, 8},
       {},
       std::nullopt},
      {"no objective climbs the end points too",
       job_of(std::nullopt, 8),
       growing,
       {1, 8},
       {1, 8},
       {},
       std::nullopt},
      {"full ladder in progressive order",
       job_of(Objective::Serving, 8),
       growing,
       {1, 8, 2, 4},
       {1, 8, 2, 4},
       {},
       std::nullopt},
      {"plateau within 5 % of the top stops the climb",
       job_of(Objective::Efficiency, 8),
       {{1, 100.0}, {2, 200.0}, {4, 760.0}, {8, 800.0}},
       {1, 8, 2, 4},
       {1, 8, 2, 4},
       {},
       "plateau"},
      {"plateau at the first rung between",
       job_of(Objective::Serving, 8),
       {{1, 100.0}, {2, 790.0}, {4, 400.0}, {8, 800.0}},
       {1, 8, 2},
       {1, 8, 2},
       {},
       "plateau"},
      {"a top without throughput never plateaus",
       job_of(Objective::Serving, 4),
       {{1, 100.0}, {2, 100.0}, {4, 0.0}},
       {1, 4, 2},
       {1, 4, 2},
       {},
       std::nullopt},
      {"a later rung completing nothing ends the climb",
       job_of(Objective::Serving, 8),
       {{1, 100.0}, {2, std::nullopt}, {4, 400.0}, {8, 800.0}},
       {1, 8, 2},
       {1, 8},
       {2},
       "engine_failed"},
      {"one rung when the top is 1",
       job_of(Objective::Serving, 1),
       {{1, 100.0}},
       {1},
       {1},
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = climb(c.job, c.engine);
    EXPECT_EQ(got.error, std::nullopt);
    EXPECT_EQ(got.measured, c.measured);
    EXPECT_EQ(got.reported, c.kept);
    std::vector<std::uint32_t> kept, failed;
    for (const auto& p : got.state.points) kept.push_back(p.concurrency);
    for (const auto& f : got.state.measures.failed_points) failed.push_back(f.concurrency);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(got.state.truncated, c.truncated);
    EXPECT_EQ(got.dominated, std::nullopt);
  }
}

// A failure at a later rung keeps the earlier points and only marks the climb as truncated. Here
// there is nothing to report, so the climb ends in an error, though the failed point is still kept
// in the state.
TEST(LadderClimb, FirstRungCompletingNothingIsARunEndingError) {
  auto got = climb(job_of(Objective::Serving, 8), {{1, std::nullopt}});
  EXPECT_EQ(got.error, error::ErrorKind::NoMeasurableResponse);
  EXPECT_EQ(got.measured, (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(got.reported.empty());
  ASSERT_EQ(got.state.measures.failed_points.size(), 1u);
}

TEST(LadderClimb, StopsAtTheFirstRungThatProvesTheRunDominated) {
  // Once the top is seen, the best throughput cannot reach the bar.
  auto job = job_of(Objective::Serving, 8);
  // After rung 1 the top is not yet measured and there is no bound; after rung 8 the best is 800,
  // far below 9000 even with the 0.1 margin, so rungs 2 and 4 are not measured.
  job.pruning = job::RawPruning{0.1, {}, {{"tokens_per_sec_multi", 9000.0}}};
  auto got = climb(job, {{1, 100.0}, {2, 200.0}, {4, 400.0}, {8, 800.0}});
  EXPECT_EQ(got.measured, (std::vector<std::uint32_t>{1, 8}));
  ASSERT_TRUE(got.dominated.has_value());
  EXPECT_EQ(got.dominated->bar_metric, "tokens_per_sec_multi");
  EXPECT_EQ(got.dominated->last_concurrency, 8u);
  EXPECT_EQ(got.state.points.size(), 2u);
}

}  // namespace

// The short courses of a benchmark run against the engine simulator: a probe
// that fails, the recipe disqualified after the probe, a first point that
// completes nothing, the objectives that stop after two points, and the
// dominated exit.
#include "e2e/e2e_fixture.hpp"

#include <cmath>
#include <optional>
#include <regex>

namespace e2e {
namespace {

using Course = std::vector<std::string>;

// A run of `profile` against a simulator started with `switches`.
struct Bench {
  TempDir dir;
  Sim sim;
  std::string job;
  std::string corpus;

  Bench(const std::vector<std::string>& switches, const std::string& profile,
        json::object job_extra = {})
      : sim(switches),
        job(write_job(dir, sim.base_url(), profile, std::move(job_extra))),
        corpus(write_corpus(dir, profile + ".jsonl",
                            profile == "vision" ? kVisionCorpus : kBalancedCorpus)) {}

  BenchRun run(std::vector<std::string> extra_args = {}, std::chrono::milliseconds timeout = 60s,
               const std::vector<std::string>& env = {}) {
    std::vector<std::string> args{"--job", job, "--corpus-dir", corpus};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return run_bench(args, env, timeout);
  }
};

TEST(RunCourseE2e, ProbeRefusedByTheEngineEndsTheRunWithoutResult) {
  Bench bench({"--fast", "--fail-status", "500", "--fail-body", "  engine exploded \n"}, "balanced",
              {{"objective", "serving"}});
  const auto run = bench.run();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.course(), (Course{"phase warmup", "phase probe"}));
  EXPECT_EQ(run.diagnostics(),
            std::vector<std::string>{"[bench] harness failure: engine produced no measurable "
                                     "response: probe request failed with HTTP 500: engine "
                                     "exploded"});
}

TEST(RunCourseE2e, FirstPointCompletingNothingIsAFailure) {
  // Warm-up and probe ask for 32 tokens and finish; every ladder request
  // wants more and is cut off mid-stream.
  Bench bench({"--fast", "--drop-after-tokens", "40"}, "balanced", {{"objective", "serving"}});
  const auto run = bench.run();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.course(), (Course{"phase warmup", "phase probe", "phase ladder"}));
  EXPECT_EQ(run.diagnostics(),
            (std::vector<std::string>{
                "[bench] point c=1: 75 of 75 requests failed: 75 \xC3\x97 stream broken \"the "
                "server closed the connection before a finish\"",
                "[bench] harness failure: engine produced no measurable "
                "response: first ladder point completed no requests"}));
}

struct DisqualifiedCase {
  const char* name;
  std::vector<std::string> switches;
  std::string profile;
  std::string reason_pattern;  // regular expression for the whole reason
  bool announced;              // a "[bench] recipe disqualified: " line on stderr
  std::vector<std::string> env = {};
  std::optional<double> vram_gb = std::nullopt;  // the one column that outlives disqualification
};

TEST(RunCourseE2e, DisqualifiedRecipeEndsWithAnEmptyResult) {
  const std::vector<DisqualifiedCase> cases = {
      {"engine refuses images",
       {"--fast", "--refuse-images"},
       "vision",
       "profile_unavailable: engine or model does not accept multimodal image input",
       false,
       fake_nvml_env({"FAKE_NVML_DEVICE_COUNT=1", "FAKE_NVML_USED_BYTES=42949672960"}),
       40.0},
      // A stream that finishes cleanly without text is the engine's answer;
      // one cut off on the way is none (the probe is sent again instead).
      {"probe stream finishes before its first token",
       {"--fast", "--short-stop-after", "0"},
       "balanced",
       "probe stream ended without producing a first token",
       true},
      // The warm-up is failed fast so that only the probe pays the slow gaps.
      // The simulator keeps its tokens on a fixed schedule, so a first token
      // that a busy machine delays shortens the mean gap: 540 ms leaves room
      // for that and still lies above the cap.
      {"probe inter-token gap above the cap",
       {"--fast", "--fail-status", "500", "--fail-first", "5", "--probe-itl-ms", "540",
        "--short-stop-after", "6"},
       "balanced",
       "mean ITL (50[1-9]|5[1-9][0-9]) ms exceeds the 500 ms cap \\(\xE2\x89\x88 ([12]\\.[0-9]) "
       "tok/s\\)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.switches, c.profile,
                {{"objective", "serving"}, {"maxParallel", 8}, {"gpuIds", json::array{0}}});
    const auto run = bench.run({}, 60s, c.env);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.course(), (Course{"phase warmup", "phase probe", "result disqualified"}));

    const auto& metrics = run.metrics();
    const std::string reason(metrics.at("disqualified_reason").as_string());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reason, m, std::regex(c.reason_pattern))) << reason;
    if (m.size() == 3) {
      // The rounded gap and the token rate agree with the probe in the blob.
      const double itl = number(metrics.at("probe").at("itl_ms"));
      EXPECT_NEAR(std::stod(m[1].str()), itl, 1.0);
      EXPECT_NEAR(std::stod(m[2].str()), 1000.0 / itl, 0.051);
    }
    if (c.announced) {
      EXPECT_EQ(run.diagnostics(),
                std::vector<std::string>{"[bench] recipe disqualified: " + reason});
    } else {
      EXPECT_EQ(run.diagnostics(), std::vector<std::string>{});
    }

    EXPECT_EQ(std::string(run.result().at("bench_version").as_string())
                  .rfind("bench-v2:" + c.profile + "+sampled-s20260711@", 0),
              0u);
    for (const auto& kv : run.columns()) {
      if (kv.key() != "slo_version" && kv.key() != "vram_peak_gb") {
        EXPECT_TRUE(kv.value().is_null()) << kv.key();
      }
    }
    if (c.vram_gb) {
      EXPECT_EQ(run.columns().at("vram_peak_gb"), *c.vram_gb);
    } else {
      EXPECT_TRUE(run.columns().at("vram_peak_gb").is_null());
    }
    EXPECT_EQ(metrics.at("ladder"), json::array());
    EXPECT_EQ(metrics.at("failed_points"), json::array());
    EXPECT_TRUE(metrics.at("objective").is_null());
    EXPECT_TRUE(metrics.at("truncated").is_null());
    EXPECT_FALSE(metrics.contains("capacity"));
    EXPECT_FALSE(metrics.contains("pruned"));
    EXPECT_FALSE(metrics.contains("repeats"));
    EXPECT_EQ(metrics.at("solidity"),
              *parse_exact(R"({"completion_integrity":null,"error_rate_by_concurrency":[]})"));
    EXPECT_TRUE(metrics.at("probe").is_object());
  }
}

TEST(RunCourseE2e, ObjectivesWithoutTheFullLadderMeasureTwoPointsAtMost) {
  struct Case {
    const char* name;
    json::object job_extra;
    std::vector<std::string> extra_args;
    std::vector<std::pair<int, int>> points;  // concurrency, prompts
  };
  // A fast engine makes the probe estimate one second per request, so the
  // points are sized 75 prompts per concurrency step.
  const std::vector<Case> cases = {
      {"throughput up to 8 (engine evidence ignored outside the probe mode)",
       {{"objective", "throughput"}, {"maxParallel", 8}},
       {"--engine-evidence", "not-an-identity"},
       {{1, 75}, {8, 600}}},
      {"no objective, one worker", {{"maxParallel", 1}}, {}, {{1, 75}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench({"--fast"}, "balanced", c.job_extra);
    const auto run = bench.run(c.extra_args);
    EXPECT_EQ(run.exit_code, 0);
    Course expected{"phase warmup", "phase probe", "phase ladder"};
    for (auto [concurrency, prompts] : c.points)
      expected.push_back("point ladder " + std::to_string(concurrency));
    expected.push_back("result ok");
    ASSERT_EQ(run.course(), expected);

    std::uint64_t sent = 5 + 1;
    const auto points = run.points();
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(number(points[i].at("num_prompts")), c.points[i].second);
      // Counts travel as reals in the summary.
      EXPECT_EQ(points[i].at("summary").at("completed"), double(c.points[i].second));
      sent += static_cast<std::uint64_t>(c.points[i].second);
    }
    // Nothing else reached the engine: no further point, no capacity reads
    // (the two extra requests are the models list read before the warm-up
    // and this read of the counters).
    const auto stats = bench.sim.stats();
    EXPECT_EQ(number(stats.at("completion_requests")), sent);
    EXPECT_EQ(number(stats.at("requests")), sent + 2);

    const auto& metrics = run.metrics();
    EXPECT_EQ(metrics.at("ladder").as_array().size(), c.points.size());
    EXPECT_TRUE(metrics.at("truncated").is_null());
    EXPECT_FALSE(metrics.contains("capacity"));
    EXPECT_FALSE(metrics.contains("repeats"));
    EXPECT_EQ(metrics.at("workload").at("output_len_policy"), "fixed");
    EXPECT_EQ(metrics.at("max_parallel_requests"), c.points.back().first);
    EXPECT_EQ(run.columns().at("completion_integrity"), 1.0);
    EXPECT_EQ(run.diagnostics(), std::vector<std::string>{});
  }
}

TEST(RunCourseE2e, UnreachableBarEndsTheRunAsDominatedAfterTheFirstPoint) {
  // Three-token answers with 1 ms gaps: the probe has too few tokens for a
  // gap estimate, so the first point stays at its 15-prompt floor.
  Bench bench({"--ttft-ms", "0", "--itl-ms", "1", "--short-stop-after", "3"}, "balanced",
              {{"objective", "interactive"},
               {"maxParallel", 4},
               {"pruning", *parse_exact(R"({"bars":{"itl_p50_ms":0.001},"margin":0.1,
                                            "incumbents":{"itl_p50_ms":42}})")}});
  const auto run = bench.run();
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.course(), (Course{"phase warmup", "phase probe", "phase ladder", "point ladder 1",
                                  "result dominated"}));
  EXPECT_EQ(run.diagnostics(), std::vector<std::string>{});

  const auto& metrics = run.metrics();
  const auto& ladder = metrics.at("ladder").as_array();
  ASSERT_EQ(ladder.size(), 1u);
  const double median_itl = number(ladder[0].at("result").at("median_itl_ms"));
  EXPECT_GT(median_itl, 0.0011);
  EXPECT_EQ(metrics.at("truncated"), "dominated");
  const auto& pruned = metrics.at("pruned").as_object();
  EXPECT_EQ(pruned.at("bar_metric"), "itl_p50_ms");
  EXPECT_EQ(pruned.at("bar_value"), 0.001);
  EXPECT_EQ(number(pruned.at("bound")), median_itl);
  EXPECT_EQ(pruned.at("incumbent_benchmark_id"), 42);
  EXPECT_EQ(pruned.at("rung"), 1);
  EXPECT_FALSE(metrics.contains("capacity"));
  EXPECT_FALSE(metrics.contains("repeats"));
  EXPECT_EQ(metrics.at("failed_points"), json::array());
  EXPECT_EQ(metrics.at("objective"), "interactive");

  const auto& columns = run.columns();
  EXPECT_EQ(columns.at("pruned_rung"), 1);
  EXPECT_EQ(columns.at("pruned_bar_metric"), "itl_p50_ms");
  EXPECT_EQ(columns.at("pruned_bar_value"), 0.001);
  EXPECT_EQ(columns.at("incumbent_benchmark_id"), 42);
  EXPECT_EQ(number(columns.at("itl_p50_ms")), std::round(median_itl * 100) / 100);
}

}  // namespace
}  // namespace e2e

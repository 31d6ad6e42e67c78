// The engine's own view of every point in whole runs against the simulator:
// the batch limit behind a plateau, another client caught by the token
// count, each engine's metric names, and metrics pages that cannot be used.
#include "e2e/e2e_fixture.hpp"

#include <atomic>
#include <functional>
#include <thread>

#include "support/memory_bound.hpp"

namespace e2e {
namespace {

using Course = std::vector<std::string>;

bool has_line_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::ranges::any_of(lines, [&](const auto& l) { return l.starts_with(prefix); });
}

bool has_line_containing(const std::vector<std::string>& lines, std::string_view part) {
  return std::ranges::any_of(lines, [&](const auto& l) { return l.find(part) != l.npos; });
}

// One point at c = 1 of about a second: 75 requests of 16 events of 16
// tokens, 0.6 ms apart.
const std::vector<std::string> kOneSecondPoint{"--ttft-ms",          "5", "--itl-ms", "0.6",
                                               "--tokens-per-event", "16"};
const Course kOnePointCourse{"phase warmup", "phase probe", "phase ladder", "point ladder 1",
                             "result ok"};

BenchRun one_point_run(const std::vector<std::string>& sim_switches,
                       const std::function<void(const Sim&)>& beside = {},
                       const std::string& figures_path = {}) {
  TempDir dir;
  std::vector<std::string> switches = kOneSecondPoint;
  switches.insert(switches.end(), sim_switches.begin(), sim_switches.end());
  Sim sim(switches);
  const auto job =
      write_job(dir, sim.base_url(), "balanced", {{"objective", "throughput"}, {"maxParallel", 1}});
  const auto corpus = write_corpus(dir, "balanced.jsonl", kBalancedCorpus);
  std::atomic<bool> done = false;
  std::thread other;
  if (beside)
    other = std::thread([&] {
      while (!done) beside(sim);
    });
  std::vector<std::string> args{"--job", job, "--corpus-dir", corpus};
  if (!figures_path.empty()) args.insert(args.end(), {"--figures", figures_path});
  auto run = run_bench(args, {}, 60s);
  done = true;
  if (other.joinable()) other.join();
  return run;
}

TEST(EngineViewE2e, ThePlateauLineNamesTheBatchLimitAndTheWaitingRequests) {
  // 24 seats and token gaps that do not grow with load: throughput grows up
  // to 24 streams, then requests only wait. The probe's slow answer (10 s
  // per request, as the harness reckons it) keeps the points small, yet the
  // points at 32 and 64 last long enough to be read while they run.
  TempDir dir;
  // Sixteen tokens to an event keep the simulator's own work small, so that
  // a busy machine does not bend the plateau.
  Sim sim({"--ttft-ms", "5", "--itl-ms", "3.2", "--tokens-per-event", "16", "--capacity", "24",
           "--num-gpu-blocks", "768", "--block-size", "16", "--probe-ttft-ms", "500",
           "--probe-itl-ms", "37"});
  const auto job =
      write_job(dir, sim.base_url(), "balanced", {{"objective", "serving"}, {"maxParallel", 64}});
  const auto corpus = write_corpus(dir, "balanced.jsonl", kBalancedCorpus);
  const auto figures_path = (dir.path() / "figures.jsonl").string();
  const auto run =
      run_bench({"--job", job, "--corpus-dir", corpus, "--figures", figures_path}, {}, 180s);
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.diagnostics(), std::vector<std::string>{});
  SCOPED_TRACE(run.err);
  // The same view as data: one figure per point record, in the records' order.
  const auto engine_points = figures_of(read_figures(figures_path), "engine_point");
  const auto points = run.points();
  ASSERT_EQ(engine_points.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(number(engine_points[i].at("concurrency")), number(points[i].at("concurrency")));
    EXPECT_EQ(number(engine_points[i].at("harness_tokens")),
              number(engine_points[i].at("generated_tokens")));
    if (number(points[i].at("concurrency")) == 64) {
      EXPECT_EQ(number(engine_points[i].at("running_max")), 24);
      EXPECT_GT(number(engine_points[i].at("waiting_max")), 0);
      EXPECT_GT(number(engine_points[i].at("kv_peak")), 0);
      EXPECT_LE(number(engine_points[i].at("kv_peak")), 1);
    }
  }
  // One engine line per point record, and the plateau's reason.
  std::size_t point_lines = 0;
  for (const auto& l : run.engine_lines)
    if (l.starts_with("[bench] point c=")) ++point_lines;
  EXPECT_EQ(point_lines, run.points().size());
  EXPECT_TRUE(has_line_starting(run.engine_lines, "[bench] point c=64 engine: running ≤ 24 ("));
  EXPECT_TRUE(has_line_containing(run.engine_lines, "it runs at most 24 requests at once"));
  EXPECT_TRUE(has_line_containing(run.engine_lines, "waiting at c=64)"));
  EXPECT_FALSE(has_line_starting(run.engine_lines, "[bench] the engine's generated tokens"));
}

TEST(EngineViewE2e, AnotherClientOfTheEngineFailsTheCountCheck) {
  TempDir out;
  const auto figures_path = (out.path() / "figures.jsonl").string();
  const auto run = one_point_run(
      {},
      [](const Sim& sim) {
        sim.post("/v1/completions", R"({"model":"sim-model","prompt":"x","max_tokens":64})");
      },
      figures_path);
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.course(), kOnePointCourse);
  SCOPED_TRACE(run.err);
  EXPECT_TRUE(has_line_containing(run.engine_lines, "; the engine's count differs by +"));
  EXPECT_TRUE(
      has_line_starting(run.engine_lines,
                        "[bench] the engine's generated tokens differ from the harness's count "
                        "at 1 of 1 points (c=1 +"));
  const auto caveats = figures_of(read_figures(figures_path), "caveat");
  ASSERT_EQ(caveats.size(), 1u);
  EXPECT_EQ(caveats[0].at("caveat"), "token_count_mismatch");
  EXPECT_EQ(number(caveats[0].at("concurrency")), 1);
  EXPECT_GT(number(caveats[0].at("difference")), 0.02);
}

TEST(EngineViewE2e, EachEnginesNamesGiveItsFigures) {
  struct Case {
    const char* dialect;
    std::vector<std::string> parts;  // in the point's line
  };
  const Case cases[] = {
      {"vllm",
       {"running ≤ 1 (", "KV cache peak ", "0 preemptions",
        "tokens generated (harness: ", "prefix cache hit rate 0 %"}},
      {"sglang", {"running ≤ 1 (", "KV cache peak ", "prefix cache hit rate 0 %"}},
      {"tgi", {"running ≤ 1 (", "nothing waiting"}},
      {"llamacpp", {"running ≤ 1 (", "KV cache peak ", "tokens generated (harness: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect);
    const auto run = one_point_run({"--metrics-dialect", c.dialect});
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.course(), kOnePointCourse);
    ASSERT_EQ(run.engine_lines.size(), 1u) << run.err;
    const auto& line = run.engine_lines[0];
    EXPECT_TRUE(line.starts_with("[bench] point c=1 engine: ")) << line;
    for (const auto& part : c.parts)
      EXPECT_NE(line.find(part), line.npos) << part << " in " << line;
    EXPECT_EQ(line.find("differs"), line.npos) << line;
  }
}

TEST(EngineViewE2e, ABadMetricsPageGivesOneClearLineAndLeavesTheRecordsAlone) {
  struct Case {
    std::vector<std::string> sim;
    std::string line;  // the one line about the page, by its start
    std::string holding = "";
  };
  const std::string stopped = "[bench] engine metrics not read for this run: the first 2 reads ";
  const Case cases[] = {
      {{"--metrics-status", "404"}, stopped + "of /metrics failed (last: HTTP 404)"},
      {{"--metrics-fault", "html"},
       stopped + "of /metrics failed (last: the page holds none of the known families)"},
      {{"--metrics-fault", "huge"}, stopped + "of /metrics failed (last: "},
      {{"--metrics-fault", "endless"}, stopped + "of /metrics failed (last: "},
      {{"--metrics-fault", "slow"}, stopped + "of /metrics failed (last: "},
      {{"--metrics-fault", "garbage"},
       "[bench] engine metrics: ",
       "series of known families left out"},
      {{"--metrics-fault", "reset"}, "[bench] point c=1 engine: ", "counters went backwards"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sim.back());
    const auto run = one_point_run(c.sim);
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.course(), kOnePointCourse);
    EXPECT_EQ(run.diagnostics(), std::vector<std::string>{});
    std::size_t about_the_page = 0;
    for (const auto& l : run.engine_lines)
      about_the_page += l.starts_with(c.line) && l.find(c.holding) != l.npos ? 1 : 0;
    EXPECT_EQ(about_the_page, 1u) << run.err;
  }
}

TEST(EngineViewE2e, AHundredThousandSeriesPageLeavesThePointAlone) {
  // 100,000 series of the running family, each 0: a 6.4 MB page with the
  // figures of a plain one. The simulator makes it on a thread other than
  // its streams', so that only the harness's reading of it could bend the
  // point.
  const std::vector<std::string> sim{"--threads", "2"};
  std::vector<std::string> padded_sim = sim;
  padded_sim.insert(padded_sim.end(), {"--metrics-pad", "100000"});
  const auto plain = one_point_run(sim);
  const auto padded = one_point_run(padded_sim);
  for (const auto* run : {&plain, &padded}) {
    ASSERT_EQ(run->exit_code, 0) << run->err;
    ASSERT_EQ(run->course(), kOnePointCourse) << run->err;
    EXPECT_EQ(run->diagnostics(), std::vector<std::string>{});
  }
  SCOPED_TRACE(padded.err);
  const auto summary = [](const BenchRun& run) {
    return run.points().at(0).at("summary").as_object();
  };
  const auto before = summary(plain);
  const auto after = summary(padded);
  EXPECT_EQ(number(after.at("completed")), number(padded.points().at(0).at("num_prompts")));
  // A page read where the point's worker runs holds up the request then in
  // flight, at every read: two of the point's 75, which are the two that set
  // its p99 end-to-end time (about 17 ms, and 55 ms or more so held up). A busy
  // machine moves the figures by some per cent from run to run.
  EXPECT_LT(number(padded.columns().at("e2e_p99_ms")),
            1.5 * number(plain.columns().at("e2e_p99_ms")) + 10.0);
  EXPECT_GT(number(after.at("output_throughput")), 0.7 * number(before.at("output_throughput")));
  // The zeros change no figure. A sanitized build may read the page too
  // slowly and give it up, which leaves the records as they are.
  if (!test_support::sanitized_build) {
    ASSERT_EQ(padded.engine_lines.size(), 1u);
    EXPECT_TRUE(padded.engine_lines[0].starts_with("[bench] point c=1 engine: running ≤ 1 ("))
        << padded.engine_lines[0];
  }
}

}  // namespace
}  // namespace e2e

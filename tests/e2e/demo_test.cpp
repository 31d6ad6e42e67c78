// scripts/demo.sh run the way a newcomer runs it, minus installing and
// building: it must start the simulator, run a serving benchmark on the
// bundled corpus, show the run, stop the simulator and pass on the
// benchmark's exit status. Also checks the other shipped inputs: the bundled
// corpus loads for every profile with prompts of the profile's size, and every
// example job is one the harness accepts.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corpus/corpus.hpp"
#include "corpus/load.hpp"
#include "e2e/e2e_fixture.hpp"
#include "job/job.hpp"
#include "suite/v2/suite.hpp"
#include "workload/trace.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using suite::v2::LoadProfile;
using suite::v2::Objective;

fs::path source_root() { return test_support::source_root(); }

fs::path bundled_corpus() { return source_root() / "prompt-corpus" / "bench-v2"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct DemoRun {
  test_support::ProcessResult process;
  BenchRun records;              // the records the demo kept, checked like any run
  std::optional<pid_t> sim_pid;  // from the demo's "[demo] engine simulator (pid N)" note
};

// Runs the demo in its quick mode against the programs in build_dir.
DemoRun run_demo(const fs::path& build_dir, const TempDir& scratch) {
  const std::string records_file = (scratch.path() / "records.jsonl").string();
  DemoRun run;
  run.process = test_support::run_process(
      {"/bin/bash", (source_root() / "scripts" / "demo.sh").string()},
      {"DEMO_SKIP_SETUP=1", "DEMO_FAST=1", "DEMO_BUILD_DIR=" + build_dir.string(),
       "DEMO_RECORDS=" + records_file},
      std::chrono::seconds(180));

  BenchRun& r = run.records;
  r.exit_code = run.process.exit_code;
  r.out = read_file(records_file);
  for (const auto& line : split_lines(r.out)) {
    auto v = parse_exact(line);
    if (v && v->is_object()) r.records.push_back(v->as_object());
  }
  // Only the harness's own diagnostics; the demo's notes start with "[demo] ".
  for (const auto& line : split_lines(run.process.err)) {
    if (line.rfind("[bench] ", 0) == 0) {
      r.err_lines.push_back(line);
      r.err += line + "\n";
    }
    const std::string marker = "[demo] engine simulator (pid ";
    if (line.rfind(marker, 0) == 0) run.sim_pid = std::atoi(line.c_str() + marker.size());
  }
  return run;
}

// The demo must not leave the simulator behind; kills it if it did.
void expect_simulator_gone(const DemoRun& run) {
  ASSERT_TRUE(run.sim_pid.has_value()) << "the demo did not say which simulator it started:\n"
                                       << run.process.err;
  const bool alive = ::kill(*run.sim_pid, 0) == 0;
  if (alive) ::kill(*run.sim_pid, SIGKILL);
  EXPECT_FALSE(alive) << "the engine simulator outlived the demo";
}

std::vector<std::string> phases_of(const BenchRun& run) {
  std::vector<std::string> phases;
  for (const auto& r : run.records)
    if (r.at("event") == "phase") phases.emplace_back(r.at("phase").as_string());
  return phases;
}

TEST(Demo, RunsAServingBenchmarkOnTheBundledCorpusAndStopsTheSimulator) {
  TempDir scratch;
  const fs::path build_dir = fs::path(bench_binary()).parent_path();
  const DemoRun run = run_demo(build_dir, scratch);
  SCOPED_TRACE("demo stdout:\n" + run.process.out + "\ndemo stderr:\n" + run.process.err);

  ASSERT_FALSE(run.process.timed_out);
  EXPECT_EQ(run.process.exit_code, 0);
  check_protocol(run.records);
  expect_simulator_gone(run);

  EXPECT_EQ(phases_of(run.records), (std::vector<std::string>{"warmup", "probe", "ladder",
                                                              "bisection", "repeats", "capacity"}));
  ASSERT_FALSE(run.records.records.empty());
  const auto& result = run.records.records.back();
  ASSERT_EQ(result.at("event"), "result");
  EXPECT_EQ(result.at("status"), "ok");

  // The run used exactly the bundled balanced prompts under the serving objective.
  auto bundled = corpus::load(LoadProfile::Balanced, Objective::Serving, bundled_corpus().string());
  ASSERT_TRUE(bundled.has_value()) << bundled.error().display();
  EXPECT_EQ(result.at("bench_version").as_string(), bundled->version);

  // Whether shown raw or through the report, the person sees the verdict's version.
  EXPECT_NE(run.process.out.find(bundled->version), std::string::npos);

  // The engine's view is kept as data beside the records, a figure per
  // point, and the page charts it.
  const auto figures =
      figures_of(read_figures((scratch.path() / "records.jsonl.figures").string()), "engine_point");
  EXPECT_EQ(figures.size(), run.records.points().size());
  const fs::path page = scratch.path() / "demo-report.html";
  if (fs::exists(page)) {
    EXPECT_NE(read_file(page).find("The engine's view"), std::string::npos);
  }
}

TEST(Demo, PassesOnTheBenchmarksFailureAndStillStopsTheSimulator) {
  TempDir scratch;
  // A build directory whose benchmark fails at once, beside the real simulator.
  const fs::path build_dir = scratch.path() / "build";
  const std::string bench = scratch.write(
      "build/morvane-bench", "#!/bin/sh\necho '[bench] harness failure: stand-in' >&2\nexit 7\n");
  ASSERT_EQ(::chmod(bench.c_str(), 0755), 0);
  fs::create_directories(build_dir / "tools");
  fs::create_symlink(test_support::tool_path("morvane-engine-sim"),
                     build_dir / "tools" / "morvane-engine-sim");

  const DemoRun run = run_demo(build_dir, scratch);
  SCOPED_TRACE("demo stdout:\n" + run.process.out + "\ndemo stderr:\n" + run.process.err);

  ASSERT_FALSE(run.process.timed_out);
  EXPECT_EQ(run.process.exit_code, 7);
  EXPECT_NE(run.process.err.find("[bench] harness failure: stand-in"), std::string::npos);
  expect_simulator_gone(run);
}

// Every profile's bundled file loads, and its prompts have the profile's size
// (about four characters per prompt token).
struct BundledProfile {
  LoadProfile profile;
  std::size_t min_chars;
  std::size_t max_chars;
};

TEST(BundledCorpus, EveryProfileLoadsWithPromptsOfItsSize) {
  const std::vector<BundledProfile> cases = {
      {LoadProfile::Balanced, 800, 1100},       // ~256 tokens
      {LoadProfile::PrefillHeavy, 6500, 8500},  // ~2048 tokens
      {LoadProfile::DecodeHeavy, 400, 550},     // ~128 tokens
      {LoadProfile::ContextMax, 26000, 33000},  // ~8192 tokens
      {LoadProfile::Vision, 800, 1100},         // ~256 tokens and one 336 x 336 image
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(suite::v2::to_string(c.profile)));
    auto loaded = corpus::load(c.profile, std::nullopt, bundled_corpus().string());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    EXPECT_EQ(
        loaded->version.rfind("bench-v2:" + std::string(suite::v2::to_string(c.profile)) + "@", 0),
        0u)
        << loaded->version;
    for (std::size_t k = 0; k < loaded->sessions.size(); ++k) {
      // Session prompts are "Session <tag>. " + the corpus prompt.
      const std::string_view text = loaded->session_prompt(k).text;
      ASSERT_GE(text.size(), c.min_chars) << text.substr(0, 200);
      ASSERT_LE(text.size(), c.max_chars) << text.substr(0, 200);
    }
    EXPECT_EQ(loaded->image.has_value(), c.profile == LoadProfile::Vision);
  }
}

struct ExampleJob {
  std::string file;
  LoadProfile profile;
  std::optional<Objective> objective;
  bool pruning;
};

TEST(Examples, EveryJobFileIsValidAndAimedAtTheSimulator) {
  const std::vector<ExampleJob> cases = {
      {"interactive.json", LoadProfile::Balanced, Objective::Interactive, false},
      {"single_shot.json", LoadProfile::PrefillHeavy, Objective::SingleShot, false},
      {"serving.json", LoadProfile::Balanced, Objective::Serving, false},
      {"throughput.json", LoadProfile::DecodeHeavy, Objective::Throughput, false},
      {"efficiency.json", LoadProfile::Balanced, Objective::Efficiency, false},
      {"serving-pruned.json", LoadProfile::Balanced, Objective::Serving, true},
      {"vision-probe.json", LoadProfile::Vision, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto job = job::parse_json(read_file(source_root() / "examples" / c.file));
    ASSERT_TRUE(job.has_value()) << job.error().display();
    EXPECT_EQ(job->base_url, "http://127.0.0.1:8000");
    EXPECT_EQ(job->model, "sim-model");
    EXPECT_EQ(job->profile, c.profile);
    EXPECT_EQ(job->objective, c.objective);
    EXPECT_EQ(job->pruning.has_value(), c.pruning);
  }
}

// The README points users at this trace; a line the reader refuses would
// fail their first trace run.
TEST(Examples, TheSmallTraceReadsWithSharedPrefixes) {
  const auto trace =
      workload::read_trace((source_root() / "examples" / "trace-small.jsonl").string());
  ASSERT_TRUE(trace.has_value()) << trace.error().display();
  ASSERT_EQ(trace->requests.size(), 60u);
  std::size_t sharing = 0;  // requests whose first block an earlier request already sent
  for (std::size_t i = 1; i < trace->requests.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (!trace->requests[i].hash_ids.empty() && !trace->requests[j].hash_ids.empty() &&
          trace->requests[i].hash_ids.front() == trace->requests[j].hash_ids.front()) {
        ++sharing;
        break;
      }
  EXPECT_EQ(sharing, 54u);  // six prefixes, each first sent once
}

}  // namespace
}  // namespace e2e

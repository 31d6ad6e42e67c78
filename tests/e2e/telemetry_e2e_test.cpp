// GPU telemetry in a whole run: the stand-in NVML library feeds the power
// and VRAM columns, and a run without usable NVML still completes with them
// null and one notice on stderr.
#include "e2e/e2e_fixture.hpp"

#include <optional>

namespace e2e {
namespace {

struct TelemetryCase {
  const char* name;
  std::vector<std::string> env;
  bool notice;
  std::optional<double> watts;  // every point's power and the power columns
  std::optional<double> vram_gb;
};

TEST(TelemetryE2e, PowerAndVramColumnsFollowTheSampler) {
  // 80 GiB and 40 GiB in use on the two GPUs.
  const std::vector<std::string> two_gpus{"FAKE_NVML_DEVICE_COUNT=2",
                                          "FAKE_NVML_POWER_MW=150000,120500",
                                          "FAKE_NVML_USED_BYTES=85899345920,42949672960"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), two_gpus.begin(), two_gpus.end());
    return fake_nvml_env(more);
  };
  const std::vector<TelemetryCase> cases = {
      {"NVML refuses to initialise", with({"FAKE_NVML_INIT_FAIL=1"}), true, std::nullopt,
       std::nullopt},
      {"two GPUs read", with({}), false, 270.5, 120.0},
      {"second GPU fails the power query", with({"FAKE_NVML_FAIL=power:1"}), false, std::nullopt,
       120.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Sim sim({"--fast"});
    const auto job =
        write_job(dir, sim.base_url(), "balanced",
                  {{"objective", "efficiency"}, {"maxParallel", 2}, {"gpuIds", json::array{0, 1}}});
    const auto corpus = write_corpus(dir, "balanced.jsonl", kBalancedCorpus);
    const auto run = run_bench({"--job", job, "--corpus-dir", corpus}, c.env, 60s);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err_lines, c.notice ? std::vector<std::string>{std::string(kNvmlNotice)}
                                      : std::vector<std::string>{});

    const auto power = [&](const json::value& v) {
      return v.is_null() ? std::optional<double>() : std::optional<double>(number(v));
    };
    for (const auto& p : run.points())
      EXPECT_EQ(power(p.at("summary").at("avg_power_w")), c.watts) << jsonval::to_compact(p);
    const auto& metrics = run.metrics();
    for (const auto& p : metrics.at("ladder").as_array()) {
      EXPECT_EQ(power(p.at("power").at("avg_w")), c.watts);
      EXPECT_EQ(power(p.at("power").at("max_w")), c.watts);
    }
    const auto& columns = run.columns();
    EXPECT_EQ(power(columns.at("avg_power_w")), c.watts);
    EXPECT_EQ(power(columns.at("max_power_w")), c.watts);
    EXPECT_EQ(power(columns.at("vram_peak_gb")), c.vram_gb);
    EXPECT_EQ(power(metrics.at("vram_peak_gb")), c.vram_gb);
    if (c.notice) {
      EXPECT_EQ(metrics.at("env_quality").at("samples"), 0);
    }

    // Efficiency repeats its peak-throughput point in tokens per second per
    // watt, so the values exist only with power readings.
    const auto& ladder = metrics.at("ladder").as_array();
    ASSERT_EQ(ladder.size(), 2u);
    const auto throughput = [&](std::size_t i) {
      return number(ladder[i].at("result").at("output_throughput"));
    };
    const std::size_t peak = throughput(1) > throughput(0) ? 1 : 0;
    std::size_t repeat_points = 0;
    for (const auto& p : run.points()) {
      if (p.at("phase") != "repeat") continue;
      ++repeat_points;
      EXPECT_EQ(p.at("concurrency"), ladder[peak].at("concurrency"));
    }
    EXPECT_EQ(repeat_points, 2u);
    if (c.watts) {
      const auto& values = metrics.at("repeats").at("values").as_array();
      ASSERT_EQ(values.size(), 3u);
      EXPECT_NEAR(number(values[0]), throughput(peak) / *c.watts, 1e-6);
      EXPECT_TRUE(columns.at("cv_primary").is_double());
    } else {
      EXPECT_FALSE(metrics.contains("repeats"));
      EXPECT_TRUE(columns.at("cv_primary").is_null());
    }
  }
}

}  // namespace
}  // namespace e2e

// The full ladder of the "serving" objective against the engine simulator:
// plateau, bisection, repeats and the capacity read, and an engine that dies
// after the first point.
#include "e2e/e2e_fixture.hpp"

#include <algorithm>
#include <optional>
#include <thread>

namespace e2e {
namespace {

using Course = std::vector<std::string>;

// A point's verdict on the latency objective, read from its reported tails.
std::optional<bool> slo_holds(const json::value& metrics) {
  const auto* ttft = metrics.as_object().if_contains("p99_ttft_ms");
  const auto* tpot = metrics.as_object().if_contains("p99_tpot_ms");
  if (!ttft || !tpot || !ttft->is_number() || !tpot->is_number()) return std::nullopt;
  return number(*ttft) <= 1000.0 && number(*tpot) <= 50.0;
}

// The concurrency halfway between the highest point that met the objective
// and the lowest one above it that did not, unless the gap is closed.
std::optional<int> next_bisection(const std::vector<std::pair<int, std::optional<bool>>>& points) {
  std::optional<int> lo, hi;
  for (auto [c, holds] : points)
    if (holds == true && (!lo || c > *lo)) lo = c;
  if (!lo) return std::nullopt;
  for (auto [c, holds] : points)
    if (holds == false && c > *lo && (!hi || c < *hi)) hi = c;
  if (!hi || *hi - *lo <= 1) return std::nullopt;
  const int mid = (*lo + *hi) / 2;
  for (auto [c, holds] : points)
    if (c == mid) return std::nullopt;
  return mid;
}

TEST(FullLadderE2e, ServingClimbsToThePlateauThenBisectsRepeatsAndReadsCapacity) {
  // Two-token answers whose one gap grows by 20 ms per other running request:
  // TPOT is about 20 ms x (c - 1), so the objective holds up to c = 3 and
  // fails from c = 4, and c = 2 outruns c = 8 (a plateau). The nominal course
  // is ladder 1, 8, 2, bisection 5, 3, 4, repeats at 3; a loaded machine can
  // stretch a gap past the objective, so the bisection and repeat points are
  // checked against the verdicts the run itself reports. Short answers also
  // leave the probe without a gap estimate, which keeps every point at its
  // prompt floor.
  TempDir dir;
  Sim sim({"--ttft-ms", "5", "--itl-ms", "0", "--itl-per-seq-ms", "20", "--short-stop-after", "2"});
  const auto job =
      write_job(dir, sim.base_url(), "balanced", {{"objective", "serving"}, {"maxParallel", 8}});
  const auto corpus = write_corpus(dir, "balanced.jsonl", kBalancedCorpus);
  const auto run = run_bench({"--job", job, "--corpus-dir", corpus}, {}, 120s);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.diagnostics(), std::vector<std::string>{});

  const auto& metrics = run.metrics();
  const auto& ladder = metrics.at("ladder").as_array();
  Course expected{"phase warmup", "phase probe", "phase ladder"};
  std::vector<std::pair<int, std::optional<bool>>> verdicts;

  // The ladder climbs 1, 8, 2, 4 and stops at the first point after the top
  // that reaches 95 % of the top's throughput.
  const std::vector<int> order{1, 8, 2, 4};
  std::size_t i = 0;
  bool plateau = false;
  for (; i < ladder.size() && !ladder[i].as_object().contains("bisection") && !plateau; ++i) {
    ASSERT_LT(i, order.size());
    const auto& point = ladder[i].as_object();
    EXPECT_EQ(point.at("concurrency"), order[i]);
    EXPECT_EQ(point.at("num_prompts"), order[i] == 1 ? 15 : 100);
    verdicts.emplace_back(order[i], slo_holds(point.at("result")));
    expected.push_back("point ladder " + std::to_string(order[i]));
    if (i >= 2)
      plateau = number(point.at("result").at("output_throughput")) >=
                0.95 * number(ladder[1].at("result").at("output_throughput"));
  }
  ASSERT_GE(i, 3u) << "the ladder ended before its third point";
  EXPECT_EQ(metrics.at("truncated"), plateau ? json::value("plateau") : json::value(nullptr));
  EXPECT_TRUE(plateau || i == order.size());

  // Bisection: at most three points, each the midpoint the verdicts so far call for.
  expected.push_back("phase bisection");
  for (int step = 0; step < 3; ++step) {
    const auto mid = next_bisection(verdicts);
    if (!mid) break;
    ASSERT_LT(i, ladder.size()) << "bisection stopped before measuring " << *mid;
    const auto& point = ladder[i++].as_object();
    EXPECT_EQ(point.at("concurrency"), *mid);
    EXPECT_EQ(point.at("bisection"), true);
    verdicts.emplace_back(*mid, slo_holds(point.at("result")));
    expected.push_back("point bisection " + std::to_string(*mid));
  }
  EXPECT_EQ(i, ladder.size()) << "bisection measured more points than its verdicts call for";
  EXPECT_EQ(metrics.at("failed_points"), json::array());

  // Each ladder and bisection record quotes the metrics the blob keeps for it.
  std::size_t k = 0;
  for (const auto& record : run.points()) {
    if (record.at("phase") == "repeat") continue;
    ASSERT_LT(k, ladder.size());
    const auto& result = ladder[k].at("result").as_object();
    const auto& summary = record.at("summary").as_object();
    EXPECT_EQ(record.at("concurrency"), ladder[k].at("concurrency"));
    EXPECT_EQ(record.at("num_prompts"), ladder[k].at("num_prompts"));
    for (const char* key :
         {"median_ttft_ms", "p99_tpot_ms", "output_throughput", "request_goodput"})
      EXPECT_EQ(summary.at(key), result.at(key)) << key;
    EXPECT_EQ(summary.at("completed"), number(result.at("completed")));
    EXPECT_TRUE(summary.at("avg_power_w").is_null());
    ++k;
  }
  EXPECT_EQ(k, ladder.size());

  // Repeats at c_slo_max, seeded by the first point measured there.
  const auto& columns = run.columns();
  ASSERT_TRUE(columns.at("c_slo_max").is_number());
  const int repeat_c = static_cast<int>(number(columns.at("c_slo_max")));
  expected.insert(expected.end(),
                  {"phase repeats", "point repeat " + std::to_string(repeat_c),
                   "point repeat " + std::to_string(repeat_c), "phase capacity", "result ok"});
  EXPECT_EQ(run.course(), expected);
  const auto& repeats = metrics.at("repeats").as_object();
  EXPECT_EQ(repeats.at("objective"), "serving");
  EXPECT_EQ(repeats.at("metric"), "request_goodput");
  const auto& values = repeats.at("values").as_array();
  const auto seed = std::find_if(ladder.begin(), ladder.end(), [&](const json::value& p) {
    return p.at("concurrency") == repeat_c;
  });
  if (seed != ladder.end()) {
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], seed->at("result").at("request_goodput"));
  } else {
    EXPECT_EQ(values.size(), 2u);
  }
  EXPECT_TRUE(columns.at("cv_primary").is_double());
  EXPECT_EQ(metrics.at("objective"), "serving");
  EXPECT_EQ(metrics.at("workload").at("output_len_policy"), "sampled");
  EXPECT_EQ(std::string(run.result().at("bench_version").as_string())
                .rfind("bench-v2:balanced+sampled-s20260711@", 0),
            0u);

  // 27910 blocks of 16 tokens against a 32768-token context and 512-token
  // balanced requests.
  const auto& capacity = metrics.at("capacity").as_object();
  EXPECT_EQ(capacity.at("basis"), "kv_blocks");
  EXPECT_EQ(number(capacity.at("kv_tokens")), 446560);
  EXPECT_EQ(number(capacity.at("kv_capacity")), 13);
  EXPECT_EQ(number(capacity.at("seats_at_profile")), 872);
  EXPECT_EQ(number(capacity.at("inputs").at("num_gpu_blocks")), 27910);
  EXPECT_EQ(number(capacity.at("inputs").at("block_size")), 16);
  EXPECT_EQ(number(capacity.at("inputs").at("max_model_len")), 32768);
  EXPECT_EQ(number(columns.at("kv_capacity")), 13);
}

TEST(FullLadderE2e, EngineDyingAfterTheFirstPointTruncatesTheLadder) {
  // 50 ms per request; the engine is killed while the first point runs, once
  // a few of its requests have finished, so the point at 8 gets nothing.
  TempDir dir;
  Sim sim({"--ttft-ms", "50", "--itl-ms", "0"});
  const auto job =
      write_job(dir, sim.base_url(), "balanced", {{"objective", "serving"}, {"maxParallel", 8}});
  const auto corpus = write_corpus(dir, "balanced.jsonl", kBalancedCorpus);

  BenchRun run;
  std::thread bench([&] { run = run_bench({"--job", job, "--corpus-dir", corpus}, {}, 60s); });
  const std::uint64_t warmup_and_probe = 6;
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (sim.stat("finished_streams") < warmup_and_probe + 3 &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(5ms);
  sim.kill();
  bench.join();

  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.course(), (Course{"phase warmup", "phase probe", "phase ladder", "point ladder 1",
                                  "phase bisection", "phase repeats", "point repeat 1",
                                  "point repeat 1", "phase capacity", "result ok"}));
  EXPECT_GE(number(run.points()[0].at("summary").at("completed")), 3);

  const auto& metrics = run.metrics();
  EXPECT_EQ(metrics.at("truncated"), "engine_failed");
  ASSERT_EQ(metrics.at("ladder").as_array().size(), 1u);
  EXPECT_EQ(metrics.at("ladder").at(0).at("concurrency"), 1);
  const auto& failed = metrics.at("failed_points").as_array();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].at("concurrency"), 8);
  EXPECT_EQ(failed[0].at("bisection"), false);
  EXPECT_EQ(number(failed[0].at("num_prompts")), 600);

  // Neither capacity endpoint answers any more.
  const auto& capacity = metrics.at("capacity").as_object();
  for (const char* key : {"basis", "kv_capacity", "kv_tokens", "seats_at_profile"})
    EXPECT_TRUE(capacity.at(key).is_null()) << key;
  for (const auto& kv : capacity.at("inputs").as_object())
    EXPECT_TRUE(kv.value().is_null()) << kv.key();
  EXPECT_TRUE(run.columns().at("kv_capacity").is_null());

  // The failed point counts in the error rates as a whole loss.
  const auto& rates = metrics.at("solidity").at("error_rate_by_concurrency").as_array();
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_EQ(rates[1].at("concurrency"), 8);
  EXPECT_EQ(rates[1].at("error_rate"), 1.0);
  EXPECT_EQ(run.columns().at("error_rate_max"), 1.0);
}

}  // namespace
}  // namespace e2e

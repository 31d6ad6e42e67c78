// Open-loop runs against a scripted engine and the simulator: the requests
// leave at the schedule's instants whatever the answers do, and latency
// counts from those instants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "e2e/fault_support.hpp"
#include "rate/fit.hpp"
#include "rate/schedule.hpp"

namespace fault {
namespace {

using suite::v2::Arrival;

std::string rate_job(const std::string& base_url, const std::string& objective,
                     const std::string& load) {
  return R"({"baseUrl":")" + base_url +
         R"(","model":"sim-model","profile":"balanced","objective":)" + objective +
         R"(,"maxParallel":4,"load":)" + load + "}";
}

// When the engine received each measured request, in seconds from the first.
class ArrivalLog {
 public:
  void note() {
    std::lock_guard lock(mutex_);
    seen_.push_back(Clock::now());
  }
  std::vector<double> offsets() const {
    std::lock_guard lock(mutex_);
    std::vector<Clock::time_point> seen = seen_;
    std::ranges::sort(seen);
    std::vector<double> out;
    for (auto t : seen) out.push_back(std::chrono::duration<double>(t - seen.front()).count());
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> seen_;
};

// How far each arrival lies from its scheduled instant, the two lined up at
// their median difference, in ms, sorted.
std::vector<double> deviations_ms(const std::vector<double>& arrived,
                                  const std::vector<double>& scheduled) {
  std::vector<double> diff;
  for (std::size_t i = 0; i < std::min(arrived.size(), scheduled.size()); ++i)
    diff.push_back(arrived[i] - scheduled[i]);
  std::vector<double> sorted = diff;
  std::ranges::sort(sorted);
  const double median = sorted[sorted.size() / 2];
  std::vector<double> out;
  for (double d : diff) out.push_back(std::abs(d - median) * 1000);
  std::ranges::sort(out);
  return out;
}

double at_share(const std::vector<double>& sorted, double share) {
  return sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))];
}

boost::json::object only_point(const BenchRun& run) {
  std::vector<boost::json::object> points;
  for (const auto& r : run.records())
    if (r.at("event") == "point") points.push_back(r.as_object());
  EXPECT_EQ(points.size(), 1u) << run.out;
  return points.empty() ? boost::json::object{} : points.front();
}

// 20 requests a second: the gaps the engine sees are then far above what one
// write and one read cost, even under a sanitizer, so the fit judges the
// schedule and not the machine.
TEST(OpenLoop, SendsAtTheScheduleOfTheArrivalAndTwoRunsSendTheSameOne) {
  constexpr double rate = 20;
  const auto scheduled = rate::schedule_offsets(Arrival::Poisson, 1.0, rate, 0, 200);
  std::vector<std::vector<double>> runs;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ArrivalLog log;
    ScriptedEngine engine([&log](ScriptedEngine::Exchange& ex) {
      if (!ex.request.warmup() && !is_probe(ex.request)) log.note();
      answer_well(ex);
    });
    Workspace ws;
    auto run = run_bench(
        ws.job_file(rate_job(engine.base_url(), "null",
                             R"({"arrival":"poisson","rates":[20],"pointS":10,"maxInFlight":64})")),
        120s);
    expect_sound(run);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.course(), (std::vector<std::string>{"phase:warmup", "phase:probe", "phase:rate",
                                                      "point", "result:ok"}));
    const auto point = only_point(run);
    EXPECT_EQ(point.at("offered_rps"), 20.0);
    EXPECT_EQ(point.at("num_prompts"), 200);
    EXPECT_EQ(point.at("phase"), "rate");
    runs.push_back(log.offsets());
  }
  for (const auto& arrived : runs) {
    ASSERT_EQ(arrived.size(), scheduled.size());
    // The engine saw the schedule: most requests within a few ms of their
    // instant (a late sender would drift by seconds).
    const auto dev = deviations_ms(arrived, scheduled);
    EXPECT_LT(at_share(dev, 0.5), 5.0);
    EXPECT_LT(at_share(dev, 0.95), 50.0);
    // And the gaps it saw are exponential (p > 0.01).
    EXPECT_LT(rate::exponential_ks_distance(arrived, rate), rate::ks_bound_p01(199));
  }
}

TEST(OpenLoop, SendingNeverPausesBehindAnswersThatStall) {
  // Every fourth request's answer stalls for 3 s before its first token; the
  // others are answered at once.
  ArrivalLog log;
  std::atomic<int> measured{0};
  ScriptedEngine engine([&](ScriptedEngine::Exchange& ex) {
    if (ex.request.warmup() || is_probe(ex.request)) return answer_well(ex);
    log.note();
    if (measured.fetch_add(1) % 4 == 3) {
      ex.write(stream_head_chunked);
      ex.sleep(3s);
      ex.write(chunk(honest_events(ex.request.max_tokens())) + "0\r\n\r\n");
      return;
    }
    answer_honestly(ex);
  });
  Workspace ws;
  auto run = run_bench(
      ws.job_file(rate_job(engine.base_url(), "null",
                           R"({"arrival":"constant","rates":[40],"pointS":5,"maxInFlight":128})")),
      120s);
  expect_sound(run);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto scheduled = rate::schedule_offsets(Arrival::Constant, 1.0, 40, 0, 200);
  const auto arrived = log.offsets();
  ASSERT_EQ(arrived.size(), 200u);
  const auto dev = deviations_ms(arrived, scheduled);
  EXPECT_LT(at_share(dev, 0.95), 50.0);
  EXPECT_LT(dev.back(), 1000.0);  // a sender held by a stalled answer would be 3 s late

  const auto summary = only_point(run).at("summary").as_object();
  EXPECT_EQ(summary.at("waited"), 0);
  EXPECT_LT(summary.at("send_lag_p50_ms").to_number<double>(), 10.0);
  // 50 of the answers stalled 3 s: their first token counts the stall.
  EXPECT_GT(summary.at("p99_ttft_ms").to_number<double>(), 2900.0);
  EXPECT_LT(summary.at("median_ttft_ms").to_number<double>(), 500.0);
}

TEST(OpenLoop, WithOneInFlightTheWaitForTheCapCountsInTheLatency) {
  // 20 requests a second, one at a time, each answered 60 ms after it
  // arrives: every request but the first waits for the one before, longer
  // and longer. Timed from its write, each would take about 60 ms.
  ScriptedEngine engine([](ScriptedEngine::Exchange& ex) {
    if (ex.request.warmup() || is_probe(ex.request)) return answer_well(ex);
    ex.sleep(60ms);
    answer_honestly(ex);
  });
  Workspace ws;
  auto run = run_bench(
      ws.job_file(rate_job(engine.base_url(), "null",
                           R"({"arrival":"constant","rates":[20],"pointS":5,"maxInFlight":1})")),
      120s);
  expect_sound(run);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto point = only_point(run);
  const auto& summary = point.at("summary").as_object();
  EXPECT_EQ(point.at("concurrency"), 1);  // the peak in flight
  EXPECT_GE(summary.at("waited").to_number<double>(), 95);
  // Request i waits about 10 ms x i behind the others: the median about 0.5 s.
  EXPECT_GT(summary.at("median_ttft_ms").to_number<double>(), 350.0);
  // The wait for the one slot is the user's cap, not the client's lateness:
  // counted as lag, the median would be about 0.5 s.
  EXPECT_LT(summary.at("send_lag_p50_ms").to_number<double>(), 50.0);
  const auto result = run.result();
  // Answers came at 16 a second against 20 offered: the offer was not followed.
  const auto& entry = result.at("metrics").at("rate_points").at(0);
  EXPECT_LT(entry.at("sustained_rps").to_number<double>(), 18.0) << entry;
  EXPECT_EQ(entry.at("slo_holds"), false);
  EXPECT_EQ(result.at("columns").at("max_rate_slo_rps"), 0.0);
}

TEST(OpenLoop, InvalidLoadBlocksEndTheRunBeforeAnyRequest) {
  ScriptedEngine engine(answer_well);
  Workspace ws;
  struct Case {
    std::string objective;
    std::string load;
    std::string why;
  };
  const std::vector<Case> cases = {
      {R"("serving")", R"({"arrival":"bursty"})",
       R"(load.arrival "bursty" is not poisson, gamma or constant)"},
      {R"("serving")", R"({"rates":[4,2]})", "load.rates[1] 2 does not ascend from 4.0"},
      {R"("interactive")", R"({"rates":[4]})",
       "load cannot serve objective 'interactive': it measures one stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load);
    auto run = run_bench(ws.job_file(rate_job(engine.base_url(), c.objective, c.load)), 30s);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "[bench] harness failure: job is invalid: " + c.why + "\n");
    EXPECT_NE(run.exit_code, 0);
  }
  EXPECT_EQ(engine.requests(), 0);
}

// The simulator runs at most four sequences at once and queues the rest:
// offered more than four sequences' worth, its queue grows and TTFT breaks
// the objective. The search doubles up to that rate and bisects below it.
TEST(OpenLoop, AutoRatesFindWhereTheEnginesCapacityBreaksTheObjective) {
  // A quick probe starts the search near the edge (at half the single-stream
  // rate it implies), so the test measures a handful of 5 s points.
  test_support::EngineSimulator sim({"--ttft-ms", "20", "--itl-ms", "2", "--capacity", "4",
                                     "--probe-ttft-ms", "5", "--probe-itl-ms", "0.2"});
  Workspace ws;
  auto run = run_bench(
      ws.job_file(rate_job(sim.base_url(), R"("serving")", R"({"rates":"auto","pointS":5})")),
      600s);
  expect_sound(run);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto result = run.result();
  ASSERT_EQ(result.at("status"), "ok");
  const auto& columns = result.at("columns");
  const auto& points = result.at("metrics").at("rate_points").as_array();
  const double found = columns.at("max_rate_slo_rps").to_number<double>();
  // Four sequences of about 0.5 s each (sampled lengths around 256 tokens at
  // 2 ms) serve about 8 requests a second.
  EXPECT_GT(found, 3.0);
  EXPECT_LT(found, 12.0);
  bool failed_above = false;
  for (const auto& p : points) {
    const double offered = p.at("offered_rps").to_number<double>();
    if (p.at("phase") == "rate" && offered > found) {
      EXPECT_EQ(p.at("slo_holds"), false) << offered;
      failed_above = true;
    }
  }
  EXPECT_TRUE(failed_above);
  EXPECT_TRUE(result.at("bench_version").as_string().find("+rate-poisson-b1@") !=
              boost::json::string::npos);
}

}  // namespace
}  // namespace fault

/*
 * Checks how env_evidence gathers one record from three sources: facts stored in the job, throttle
 * readings collected by a running monitor, and short-stop counts summed over the ladder's points.
 * The monitor is driven by hand on a local io_context with a sampler that returns constants, so
 * its contents are known exactly. The sum is also tested alone, through short_stop_requests.
 */
#include "env_validity/env_evidence.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <limits>
#include <span>
#include <thread>
#include <vector>

#include "power/run_monitor.hpp"
#include "records/ladder_records.hpp"

namespace env_validity {
namespace {

std::vector<records::LadderPoint> points(std::initializer_list<std::uint64_t> short_stops) {
  std::vector<records::LadderPoint> out;
  // emplace_back returns the new element, so each count goes straight into an otherwise default
  // point.
  for (auto n : short_stops) out.emplace_back().metrics.short_stops = n;
  return out;
}

TEST(ShortStopRequests, SumsThePointsCounts) {
  struct Case {
    const char* name;
    std::vector<records::LadderPoint> points;
    std::optional<std::uint64_t> expected;
  };
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // No points and a sum of 0 are different answers: the first is absent, the second is a count. In
  // the last case the unsigned sum wraps modulo 2^64, so max + 2 gives 1.
  const std::vector<Case> cases = {
      {"no points: absent, not zero", {}, std::nullopt},
      {"counts add up", points({2, 0, 3}), 5},
      {"points without short stops", points({0}), 0},
      {"the sum wraps", points({max, 2}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(short_stop_requests(c.points), c.expected);
  }
}

class FixedSampler final : public power::GpuSampler {
 public:
  power::GpuReading read() const override {
    // Two throttle readings per sample, the same on each call, so the expected list below can be
    // written out in full.
    return {std::nullopt, std::nullopt, {{0x8, 1300.0, 0}, {0x1, 1410.0, 1}}};
  }
};

TEST(EnvEvidence, JoinsJobFactsMonitorReadingsAndPoints) {
  job::Job job;
  job.locked_clock_mhz = 1410.0;
  job.pcie_bandwidth_gbps = 24.5;
  job.cpu_physical_cores = 16;
  job.pcie_new_errors = 0;
  job.pcie_min_gen = 4;
  job.pcie_min_width = 16;

  boost::asio::io_context ctx;
  // The interval of an hour keeps a second periodic sample from falling into the test; the next
  // line runs handlers until the first one is in.
  auto monitor = power::RunMonitor::start(ctx.get_executor(), std::make_shared<FixedSampler>(),
                                          std::chrono::hours(1));
  while (monitor.snapshot().empty()) ctx.run_one();
  // stop() is a coroutine and moves forward only while ctx.run() executes it. get() comes after
  // that, since waiting for the future earlier would block this thread, the one that has to run
  // the context.
  auto stopped = boost::asio::co_spawn(ctx, monitor.stop(), boost::asio::use_future);
  ctx.run();
  stopped.get();

  std::vector<records::LadderPoint> ladder(2);
  ladder[0].metrics.short_stops = 1;
  ladder[1].metrics.short_stops = 2;
  auto e = env_evidence(job, monitor, std::span<const records::LadderPoint>(ladder));
  EXPECT_EQ(e.locked_clock_mhz, 1410.0);
  EXPECT_EQ(e.pcie_bandwidth_gbps, 24.5);
  EXPECT_EQ(e.cpu_physical_cores, 16u);
  EXPECT_EQ(e.pcie_new_errors, 0u);
  EXPECT_EQ(e.pcie_min_gen, 4u);
  EXPECT_EQ(e.pcie_min_width, 16u);
  // 1 + 2 from the two points above.
  EXPECT_EQ(e.short_stop_requests, 3u);
  EXPECT_EQ(e.throttle_readings,
            (std::vector<records::ThrottleReading>{{0x8, 1300.0, 0}, {0x1, 1410.0, 1}}));

  // A disqualified run has no points but keeps the readings of warm-up and probe.
  auto disqualified = env_evidence(job, monitor, std::span<const records::LadderPoint>{});
  EXPECT_EQ(disqualified.short_stop_requests, std::nullopt);
  EXPECT_EQ(disqualified.throttle_readings.size(), 2u);
}

}  // namespace
}  // namespace env_validity

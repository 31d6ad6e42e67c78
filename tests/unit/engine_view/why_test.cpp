/*
 * Builds small load ladders by hand and checks the explanation lines that why_lines derives from
 * them. The helpers engine, point and run assemble a RunFacts from the inside out: gauges into a
 * point, points into a run with fixed latency limits. Whole lines are compared, in order, so a
 * change of wording or of the order of the rules breaks these tests.
 */
#include "engine_view/why.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using engine_view::PointFacts;
using engine_view::PointView;
using engine_view::RunFacts;

// Running is given the same maximum and mean, as if the batch were steady, while the mean of
// waiting is half its peak.
PointView engine(double running, double waiting, double kv, double preemptions = 0) {
  PointView v;
  v.running = engine_view::GaugeStats{running, running};
  v.waiting = engine_view::GaugeStats{waiting, waiting / 2};
  v.kv_peak = kv;
  v.preemptions = preemptions;
  return v;
}

// The default latencies, 100 and 20 ms, lie below the limits set in run(), so a point breaks the
// objective only where a case passes higher ones. The last two values say that 100 of 100 requests
// completed.
PointFacts point(std::uint32_t c, double throughput, PointView e, double ttft = 100,
                 double tpot = 20) {
  return {c, e, throughput, ttft, tpot, 100, 100};
}

RunFacts run(std::vector<PointFacts> points) {
  RunFacts r;
  r.points = std::move(points);
  r.ttft_limit_ms = 1000;
  r.tpot_limit_ms = 50;
  return r;
}

TEST(WhyLines, EachRuleSaysItsLineWhereItApplies) {
  struct Case {
    const char* name;
    RunFacts run;
    std::vector<std::string> lines;
  };
  // The first case lists its points out of order: by concurrency, throughput goes 100, 1600, 2390,
  // 2400, so growth ends at c=32, which is also the lowest point over the TTFT limit. In the
  // second, throughput flattens too (700 to 720), but only the cache line is expected. The last
  // case is flat as well, yet gives nothing without engine figures.
  const Case cases[] = {
      {"batch limit: running stays at 24 and requests wait; the queue breaks TTFT",
       run({point(1, 100, engine(1, 0, 0.04)), point(64, 2400, engine(24, 40, 0.5), 3000),
            point(16, 1600, engine(16, 0, 0.3)), point(32, 2390, engine(24, 8, 0.5), 1500)}),
       {"[bench] why: throughput stops growing at c=32: the engine's batch is full, it runs at "
        "most 24 requests at once (its batch limit) and the rest wait (up to 40 waiting at "
        "c=64)",
        "[bench] why: the latency objective breaks at c=32 on TTFT (p99 1500 ms > 1000 ms) "
        "while up to 8 requests wait: queueing"}},
      {"cache-bound from the first preemption",
       run({point(1, 100, engine(1, 0, 0.1)), point(8, 700, engine(8, 0, 0.95, 3)),
            point(16, 720, engine(16, 0, 0.99, 12))}),
       {"[bench] why: the engine is bound by its KV cache from c=8 on (KV cache peak 95 %, 3 "
        "preemptions there)"}},
      {"compute-bound: no queue, cache roomy; TPOT breaks with no queue",
       run({point(1, 100, engine(1, 0, 0.05)), point(8, 600, engine(8, 0, 0.3), 200, 60),
            point(16, 610, engine(16, 0, 0.4), 300, 90)}),
       {"[bench] why: throughput stops growing at c=8 with no request waiting and the KV cache "
        "at most 40 %: the engine is compute-bound",
        "[bench] why: the latency objective breaks at c=8 on TPOT (p99 60.0 ms > 50 ms) with no "
        "queue: the decode batch is too large"}},
      {"still growing at the top: no plateau line",
       run({point(1, 100, engine(1, 0, 0.05)), point(8, 800, engine(8, 0, 0.3))}),
       {}},
      {"no engine figures: only the harness's own rules",
       run({point(1, 100, {}), point(8, 99, {})}),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine_view::why_lines(c.run), c.lines);
  }
}

TEST(WhyLines, ZeroGoodputWithTheObjectiveMetBlamesFailedRequests) {
  auto r =
      run({{1, std::nullopt, 100, 100, 20, 100, 100}, {8, std::nullopt, 500, 200, 30, 80, 100}});
  // Both points lie within the latency limits, so the 80 of 100 completed requests at c=8 are left
  // as the cause: 20 % failed.
  r.goodput_rps = 0.0;
  r.c_slo_max = 8;
  EXPECT_EQ(engine_view::why_lines(r),
            std::vector<std::string>{
                "[bench] why: goodput is 0 while c=8 meets the latency objective: the "
                "good-request rule failed because 20 % of the requests failed there, not the "
                "latency"});
  // With no failed requests the explanation loses its ground, and the line must vanish although
  // goodput is still 0.
  r.points[1].completed = 100;
  EXPECT_TRUE(engine_view::why_lines(r).empty());
}

}  // namespace

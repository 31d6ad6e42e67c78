/*
 * Tests the arithmetic that plans a ladder run: how long one request should take, how many prompts
 * a point sends, which concurrency to try next and which one to repeat. A probe's timings feed the
 * time estimate, and a request time in seconds feeds the prompt count. Pass and fail verdicts
 * steer the bisection, while the objective selects the point to repeat. For those last two, an
 * empty answer means there is no concurrency to run.
 */
#include "ladder/search.hpp"

#include <gtest/gtest.h>

#include "unit/ladder/probe_builder.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using records::ProbeReport;
using suite::v2::LoadProfile;
using suite::v2::Objective;

using ladder_test::probe;

TEST(EstimateRequestSeconds, FromProbeTimings) {
  struct Case {
    LoadProfile profile;
    std::optional<records::ProbeReport> probe;
    double expected;
  };
  // TTFT plus a token count set by the profile times the ITL, in seconds: 0.2 + 1024 * 0.025 =
  // 25.8 for decode_heavy and 1.0 + 128 * 0.010 = 2.28 for vision. With no ITL passed, 30 ms per
  // token fits the result: 0.2 + 1024 * 0.030 = 30.92. Estimates are held between 1 and 600 s.
  // Without a probe or a TTFT the answer is 10 s, even if an ITL is known.
  const Case cases[] = {
      {LoadProfile::DecodeHeavy, probe(200.0, 25.0), 25.8},
      {LoadProfile::DecodeHeavy, probe(200.0), 30.92},
      {LoadProfile::Balanced, probe(100.0, 1.0), 1.0},
      {LoadProfile::Balanced, probe(100000.0, 5000.0), 600.0},
      {LoadProfile::Vision, probe(1000.0, 10.0), 2.28},
      {LoadProfile::Balanced, std::nullopt, 10.0},
      {LoadProfile::Balanced, probe(std::nullopt, 25.0), 10.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ladder::estimate_request_seconds(c.profile, c.probe), c.expected);
}

TEST(PromptsForPoint, FloorThenCapNeverZero) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::uint32_t c;
    std::optional<std::uint32_t> cap;
    double seconds;
    double target;
    std::uint64_t expected;
  };
  // Concurrency * target / seconds is rounded up, raised to a floor of 15 at concurrency 1 or 100
  // in the other cases, then cut to the cap and to 2000, but not below 1. So 3 * 75 / 2 = 112.5
  // gives 113. The order matters: 8 * 75 / 30 = 20 rises to 100 and is then cut to its cap of 50;
  // with the floor last it would exceed the cap.
  const Case cases[] = {
      {"c1 raised to its floor", 1, 1000, 10.0, 75.0, 15},
      {"capped by the corpus", 64, 1000, 2.0, 75.0, 1000},
      {"capped by the point maximum", 64, 5000, 2.0, 75.0, 2000},
      {"no cap: point maximum", 64, std::nullopt, 2.0, 75.0, 2000},
      {"small cap wins over the floor", 8, 50, 30.0, 75.0, 50},
      {"zero cap still one prompt", 4, 0, 1.0, 75.0, 1},
      {"zero request time uses 0.1 s", 2, 2000, 0.0, 75.0, 1500},
      {"NaN request time uses 0.1 s", 2, 2000, kNaN, 75.0, 1500},
      {"rounded up", 3, 2000, 2.0, 75.0, 113},
      {"concurrency 0 has the goodput floor", 0, 1000, 10.0, 75.0, 100},
      {"huge product saturates, then capped", 4000000000u, std::nullopt, 0.0, 1e300, 2000},
      {"NaN target gives the floor", 8, 1000, 1.0, kNaN, 100},
      {"negative infinity target gives the floor", 8, 1000, 1.0, -kInf, 100},
  };
  // Request times of zero or NaN are replaced by 0.1 s: 2 * 75 / 0.1 = 1500. NaN, infinite and
  // huge products must be dealt with before conversion to an integer, because C++ leaves that
  // conversion undefined when the value does not fit.
  for (const auto& c : cases)
    EXPECT_EQ(ladder::prompts_for_point(c.c, c.cap, c.seconds, c.target), c.expected) << c.name;
}

TEST(NextBisectionConcurrency, BetweenPassingAndFailing) {
  struct Case {
    const char* name;
    std::vector<records::SloPoint> points;
    std::optional<std::uint32_t> expected;
  };
  // The search lies between the highest passing concurrency and the lowest failing one above it,
  // and tries their midpoint rounded down: 4 and 7 give 5. A midpoint already measured ends it
  // even without a verdict: 1 and 4 meet at 2, which has been run. Near the top, 4294967293 +
  // 4294967295 does not fit in 32 bits, so a plain 32-bit sum would wrap.
  const Case cases[] = {
      {"midpoint of 4 and 8", {{1, true}, {2, true}, {4, true}, {8, false}}, 6},
      {"failing 4 is lowest above 1", {{1, true}, {8, false}, {4, false}}, 2},
      {"gap of one is closed", {{1, true}, {2, false}}, std::nullopt},
      {"midpoint already measured without verdict",
       {{1, true}, {4, true}, {8, false}, {6, std::nullopt}},
       std::nullopt},
      {"no passing point", {{1, false}}, std::nullopt},
      {"no failing point above", {{4, true}}, std::nullopt},
      {"failing points below lo are ignored", {{2, false}, {4, true}, {16, false}}, 10},
      {"absent verdicts take no side", {{1, true}, {2, std::nullopt}, {4, false}}, std::nullopt},
      {"rounded down", {{4, true}, {7, false}}, 5},
      {"no overflow at the top", {{4294967293u, true}, {4294967295u, false}}, 4294967294u},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ladder::next_bisection_concurrency(c.points), c.expected) << c.name;
}

records::LadderPoint tps_point(std::uint32_t c, std::optional<double> tps) {
  records::PointMetrics m;
  // No throughput is the non-finite rate a failed measurement leaves.
  m.output_throughput = tps.value_or(std::numeric_limits<double>::quiet_NaN());
  return {.power = {}, .metrics = m, .concurrency = c, .num_prompts = 100};
}

TEST(RepeatConcurrency, PicksTheObjectivesPoint) {
  // Concurrencies 8 and 4 tie at 900, and 8 stands first in the list, so the tie case can tell
  // list order from numeric order.
  const std::vector<records::LadderPoint> ladder_points = {
      tps_point(1, 100.0), tps_point(8, 900.0), tps_point(2, 300.0), tps_point(4, 900.0)};
  const std::vector<records::LadderPoint> without_c1 = {tps_point(2, 300.0)};
  const std::vector<records::LadderPoint> without_tps = {tps_point(1, std::nullopt),
                                                         tps_point(2, std::nullopt)};
  struct Case {
    const char* name;
    std::optional<Objective> objective;
    const std::vector<records::LadderPoint>* points;
    std::optional<std::uint32_t> c_slo_max;
    std::optional<std::uint32_t> expected;
  };
  // Serving takes c_slo_max as it stands: 0 is a value, and just an empty one falls back to the
  // throughput peak. Efficiency also settles on the throughput peak here, as these points carry no
  // power.
  const Case cases[] = {
      {"interactive at c1", Objective::Interactive, &ladder_points, std::nullopt, 1},
      {"single_shot without c1", Objective::SingleShot, &without_c1, std::nullopt, std::nullopt},
      {"throughput tie keeps earlier", Objective::Throughput, &ladder_points, 2, 8},
      {"efficiency peak", Objective::Efficiency, &ladder_points, std::nullopt, 8},
      {"throughput without numbers", Objective::Throughput, &without_tps, std::nullopt,
       std::nullopt},
      {"serving uses c_slo_max 0", Objective::Serving, &ladder_points, 0, 0},
      {"serving uses c_slo_max", Objective::Serving, &ladder_points, 4, 4},
      {"serving falls back to peak", Objective::Serving, &ladder_points, std::nullopt, 8},
      {"no objective", std::nullopt, &ladder_points, 4, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ladder::repeat_concurrency(c.objective, *c.points, c.c_slo_max), c.expected)
        << c.name;
  // With no points there is nothing to repeat, even though c_slo_max is set.
  EXPECT_EQ(ladder::repeat_concurrency(Objective::Serving, {}, 4), std::nullopt);
}

}  // namespace

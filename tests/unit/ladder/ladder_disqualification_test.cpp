/*
 * Covers the decision to rule out a load profile from a single probe, a number format for
 * messages, and the bound that a set of measured points puts on an objective's best result.
 * check_disqualification returns its reason as text, or nothing when there is no ground or no
 * probe. optimistic_bound returns a number once the points settle one for the objective, and
 * nothing before that.
 */
#include "ladder/disqualification.hpp"

#include <gtest/gtest.h>

#include "support/point_metrics_text.hpp"
#include "unit/ladder/probe_builder.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

using records::LadderPoint;
using records::ProbeReport;
using suite::v2::LoadProfile;
using suite::v2::Objective;

using ladder_test::probe;

TEST(CheckDisqualification, ReasonsInOrder) {
  struct Case {
    const char* name;
    LoadProfile profile;
    std::optional<records::ProbeReport> probe;
    std::optional<std::string> expected;
  };
  // A timeout counts whatever the TTFT, so 5 ms does not save that probe, and a TTFT reason is
  // reported ahead of a slow ITL. The missing first token is a reason just when no tokens came
  // either and the probe was not a vision refusal. Values equal to a cap pass. The raw value is
  // compared and the message rounds it, so 30000.25 fails although it prints as 30000. The rate is
  // 1000 / ITL to one decimal: 1000 / 612 gives 1.6.
  const Case cases[] = {
      {"slow first token", LoadProfile::Balanced, probe(12345.6),
       "TTFT 12346 ms exceeds the 10000 ms cap for profile balanced"},
      {"same probe under a larger cap", LoadProfile::PrefillHeavy, probe(12345.6), std::nullopt},
      {"exactly at the cap", LoadProfile::Balanced, probe(10000.0), std::nullopt},
      {"half rounds away from zero", LoadProfile::DecodeHeavy, probe(10000.5),
       "TTFT 10001 ms exceeds the 10000 ms cap for profile decode_heavy"},
      {"timed out, whatever the TTFT", LoadProfile::ContextMax, probe(5.0, std::nullopt, 0, true),
       "TTFT > 60000 ms exceeds the 60000 ms cap for profile context_max"},
      {"no first token", LoadProfile::Balanced, probe(std::nullopt),
       "probe stream ended without producing a first token"},
      {"no TTFT but tokens and slow ITL", LoadProfile::Balanced, probe(std::nullopt, 612.0, 3),
       "mean ITL 612 ms exceeds the 500 ms cap (\u2248 1.6 tok/s)"},
      {"no TTFT but tokens", LoadProfile::Balanced, probe(std::nullopt, std::nullopt, 3),
       std::nullopt},
      {"vision refusal is not a missing token", LoadProfile::Vision,
       probe(std::nullopt, std::nullopt, 0, false, true), std::nullopt},
      {"ITL exactly at the cap", LoadProfile::Balanced, probe(900.0, 500.0), std::nullopt},
      {"slow ITL", LoadProfile::Balanced, probe(900.0, 1250.0),
       "mean ITL 1250 ms exceeds the 500 ms cap (\u2248 0.8 tok/s)"},
      {"TTFT reason wins over ITL", LoadProfile::Vision, probe(30000.25, 1250.0),
       "TTFT 30000 ms exceeds the 30000 ms cap for profile vision"},
      {"no probe", LoadProfile::Balanced, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ladder::check_disqualification(c.profile, c.probe), c.expected) << c.name;
}

TEST(MessageNumber, ShortestWithoutFractionWhenWhole) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values carry no .0, and even 1e20 is written out without an exponent, unlike the reals
  // of the JSON writer.
  const Case cases[] = {{10000.0, "10000"}, {12346.0, "12346"},
                        {0.5, "0.5"},       {1e20, "100000000000000000000"},
                        {0.1, "0.1"},       {-3.0, "-3"}};
  for (const auto& c : cases) EXPECT_EQ(ladder::message_number(c.value), c.text);
}

records::LadderPoint point(std::uint32_t c, std::uint32_t prompts, const char* metrics,
                           std::optional<double> avg_w = std::nullopt) {
  // Both members of power get the same wattage, so a case does not depend on which of them is
  // read.
  return {.power = {avg_w, avg_w},
          .metrics = test_support::point_metrics(metrics),
          .concurrency = c,
          .num_prompts = prompts};
}

TEST(OptimisticBound, PerObjective) {
  // The tails of 200 ms and 20 ms are within the latency limits, so in the serving cases this
  // point does not count as a failure.
  const char* c1_pass =
      R"({"p99_ttft_ms":200.0,"p99_tpot_ms":20.0,"median_itl_ms":18.0,"median_e2el_ms":900.0,)"
      R"("output_throughput":900.0})";
  struct Case {
    const char* name;
    Objective objective;
    std::vector<records::LadderPoint> points;
    std::uint32_t max_parallel;
    // Empty means no bound can be given yet. That differs from 0.0, which a serving ladder gets
    // once a point has failed and none is eligible.
    std::optional<double> expected;
  };
  // Interactive and single_shot rest on the point at concurrency 1 and stay open without it.
  // Serving waits for a point that breaks a latency limit, then takes the best eligible goodput:
  // 9.0 is passed over because 10 of 100 were good, and 5.5 wins with 99 of 100. Throughput and
  // efficiency wait until max_parallel has been measured, yet the best rate may come from a lower
  // point, as 1500 at concurrency 2 does.
  const Case cases[] = {
      {"interactive from c1",
       Objective::Interactive,
       {point(8, 100, "{}"), point(1, 15, c1_pass)},
       8,
       18.0},
      {"single_shot from c1", Objective::SingleShot, {point(1, 15, c1_pass)}, 8, 900.0},
      {"interactive without c1", Objective::Interactive, {point(2, 100, c1_pass)}, 8, std::nullopt},
      {"interactive c1 lacks the number",
       Objective::Interactive,
       {point(1, 15, "{}")},
       8,
       std::nullopt},
      {"serving before any latency failure",
       Objective::Serving,
       {point(1, 15, c1_pass),
        point(2, 100, R"({"good":100,"request_goodput":4.0,"p99_ttft_ms":1.0})")},
       8,
       std::nullopt},
      {"serving after a failure, nothing eligible",
       Objective::Serving,
       {point(1, 15, c1_pass),
        point(8, 100,
              R"({"p99_ttft_ms":1500.0,"p99_tpot_ms":20.0,"good":50,"request_goodput":2.0})")},
       8,
       0.0},
      {"serving after a failure, best eligible",
       Objective::Serving,
       {point(8, 100,
              R"({"p99_ttft_ms":100.0,"p99_tpot_ms":60.0,"good":10,"request_goodput":9.0})"),
        point(2, 100, R"({"good":100,"request_goodput":3.0})"),
        point(4, 100, R"({"good":99,"request_goodput":5.5})")},
       8,
       5.5},
      {"throughput before the top",
       Objective::Throughput,
       {point(1, 15, c1_pass), point(2, 100, R"({"output_throughput":1500.0})")},
       8,
       std::nullopt},
      {"throughput once the top is measured",
       Objective::Throughput,
       {point(1, 15, c1_pass), point(8, 100, R"({"output_throughput":800.0})"),
        point(2, 100, R"({"output_throughput":1500.0})")},
       8,
       1500.0},
      {"throughput without numbers", Objective::Throughput, {point(8, 100, "{}")}, 8, std::nullopt},
      {"efficiency: best rate over least power",
       Objective::Efficiency,
       {point(1, 15, R"({"output_throughput":900.0})", 200.0),
        point(8, 100, R"({"output_throughput":2400.0})", 300.0)},
       8,
       12.0},
      {"efficiency ignores zero power",
       Objective::Efficiency,
       {point(1, 15, R"({"output_throughput":900.0})", 0.0),
        point(8, 100, R"({"output_throughput":2400.0})", 300.0)},
       8,
       8.0},
      {"efficiency without power",
       Objective::Efficiency,
       {point(1, 15, R"({"output_throughput":900.0})"),
        point(8, 100, R"({"output_throughput":2400.0})")},
       8,
       std::nullopt},
      {"efficiency before the top",
       Objective::Efficiency,
       {point(1, 15, R"({"output_throughput":900.0})", 200.0)},
       8,
       std::nullopt},
  };
  // The efficiency bound may join numbers from different points: 2400 from concurrency 8 over 200
  // W from concurrency 1 is 12, above the 4.5 and 8 those points reach themselves. It is a
  // ceiling, not a measured value. Zero power is left out, as it would be the least and make the
  // division meaningless; 2400 / 300 = 8 remains.
  for (const auto& c : cases)
    EXPECT_EQ(ladder::optimistic_bound(c.objective, c.points, c.max_parallel), c.expected)
        << c.name;
}

}  // namespace

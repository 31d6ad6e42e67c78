/*
 * Checks the pure functions that turn recorded samples into run figures: mean and peak power over
 * a window, peak memory, the flat list of throttle readings and the time of the next tick. They
 * take the history and instants as arguments and need no clock or thread, so the tests use fixed
 * times around one origin and compare exact values.
 */
#include "power/sample_history.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace power {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A fixed origin in place of Clock::now() makes each window edge an exact, repeatable instant.
const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);

// Leaves the throttle list empty; the one test that needs throttle readings builds its samples by
// hand.
Sample at_s(int s, std::optional<double> watts, std::optional<double> vram = std::nullopt) {
  return Sample{t0 + seconds(s), watts, vram, {}};
}

// The mean and peak use the positive readings in the window, ends included, rounded to a tenth:
// 250 and 251 give {250.5, 251.0}. If none qualifies, the latest power reading of the whole
// history serves as both, even one after the window, so 300.04 gives {300.0, 300.0}. That fallback
// passes over samples without power but ends at a reading of 0 W, and does not search further
// back.
TEST(PowerBetween, MeanAndPeakOfTheWindowOrTheLatestReading) {
  struct Case {
    const char* name;
    std::vector<Sample> history;
    int from_s;
    int to_s;
    records::PowerStats expected;
  };
  const std::vector<Case> cases = {
      {"empty answers are skipped",
       {at_s(0, 250.0), at_s(2, std::nullopt), at_s(4, 251.0)},
       0,
       4,
       {250.5, 251.0}},
      {"both ends of the window are inside",
       {at_s(0, 999.0), at_s(2, 100.0), at_s(4, 200.0), at_s(6, 999.0)},
       2,
       4,
       {150.0, 200.0}},
      {"a mean of 100.275 rounds up", {at_s(0, 100.25), at_s(2, 100.3)}, 0, 2, {100.3, 100.3}},
      {"zero and negative readings are left out",
       {at_s(0, 0.0), at_s(2, 180.0), at_s(4, -5.0)},
       0,
       4,
       {180.0, 180.0}},
      {"an empty window takes the latest reading",
       {at_s(0, 280.0), at_s(2, 300.04)},
       3,
       4,
       {300.0, 300.0}},
      {"the latest reading may lie after the window",
       {at_s(0, 280.0), at_s(6, 290.0)},
       2,
       4,
       {290.0, 290.0}},
      {"a window of zeros also falls back", {at_s(2, 0.0), at_s(6, 210.0)}, 0, 4, {210.0, 210.0}},
      {"samples without power are passed over in the fallback",
       {at_s(0, 300.04), at_s(2, std::nullopt)},
       3,
       4,
       {300.0, 300.0}},
      {"a latest reading of 0 W gives nothing, whatever came before",
       {at_s(0, 300.0), at_s(2, 0.0)},
       3,
       4,
       {}},
      {"no power reading at all", {at_s(0, std::nullopt)}, 0, 4, {}},
      {"no sample at all", {}, 0, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(power_between(c.history, t0 + seconds(c.from_s), t0 + seconds(c.to_s)), c.expected);
  }
}

TEST(PowerBetween, WindowEdgesAreExactInstants) {
  std::vector<Sample> history = {{t0, 100.0, std::nullopt, {}},
                                 {t0 + milliseconds(1500), 200.0, std::nullopt, {}}};
  // One nanosecond short of the second sample excludes it.
  auto to = t0 + milliseconds(1500) - std::chrono::nanoseconds(1);
  EXPECT_EQ(power_between(history, t0, to), (records::PowerStats{100.0, 100.0}));
  EXPECT_EQ(power_between(history, t0, to + std::chrono::nanoseconds(1)),
            (records::PowerStats{150.0, 200.0}));
}

// Unlike power, a reading of 0 counts here. The peak 40.127 is rounded to 40.13.
TEST(VramPeak, GreatestReadingOfTheRunRoundedToHundredths) {
  struct Case {
    const char* name;
    std::vector<Sample> history;
    std::optional<double> expected;
  };
  // NaN compares false with everything, so a plain maximum could keep it or lose the real peak,
  // depending on the order; it has to be filtered out.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"rounds the peak", {at_s(0, {}, 40.123), at_s(2, {}, 40.127)}, 40.13},
      {"absent readings and NaN are ignored",
       {at_s(0, {}, nan), at_s(2, {}, 12.5), at_s(4, {}, std::nullopt)},
       12.5},
      {"zero is a reading", {at_s(0, {}, 0.0)}, 0.0},
      {"nothing read", {at_s(0, {}, std::nullopt), at_s(2, {}, nan)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vram_peak_gb(c.history), c.expected);
  }
}

TEST(ThrottleSamples, FlattenedInSampleThenGpuOrder) {
  // The middle sample has no throttle readings and must add nothing to the flat list, not even a
  // placeholder.
  std::vector<Sample> history = {
      {t0, {}, {}, {{1, 1410.0, 0}, {2, 1400.0, 3}}},
      {t0 + seconds(2), {}, {}, {}},
      {t0 + seconds(4), {}, {}, {{8, 1300.0, 0}, {32, 0.0, 3}}},
  };
  std::vector<records::ThrottleReading> expected = {
      {1, 1410.0, 0}, {2, 1400.0, 3}, {8, 1300.0, 0}, {32, 0.0, 3}};
  EXPECT_EQ(throttle_samples(history), expected);
}

// The next tick is the first grid point after the moment of firing, so a slow pass skips ticks
// instead of causing a burst. With a 2000 ms period, firing 5000 ms late gives 6000, and firing
// exactly 2000 ms late gives 4000, since 2000 is already due.
TEST(NextTick, StaysOnTheGridAndSkipsMissedTicks) {
  struct Case {
    const char* name;
    int fired_ms;  // after the deadline
    int expected_ms;
  };
  const std::vector<Case> cases = {
      {"on time", 0, 2000},
      {"late within the period", 1999, 2000},
      {"late by exactly one period", 2000, 4000},
      {"overrun of two and a half periods", 5000, 6000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_tick(t0, t0 + milliseconds(c.fired_ms), seconds(2)),
              t0 + milliseconds(c.expected_ms));
  }
}

}  // namespace
}  // namespace power

/*
 * Checks how an automatic rate search picks its next request rate from the points measured so far,
 * and how it chooses where to begin. The search keeps no state of its own: each call gets the full
 * list of results and returns the next rate, or nothing when it is done. The tests can therefore
 * place it at any stage by writing out a history.
 */
#include "rate/search.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace rate {
namespace {

TEST(AutoRateSearch, DoublesThenBisectsToTheEdge) {
  struct Case {
    const char* name;
    std::vector<Measured> measured;
    std::optional<double> next;
    bool bisection = false;
  };
  const double cap = 1000;
  // Bisection takes the midpoint of the best pass and the lowest failure: 12 and 14 give 13. It
  // ends when the gap is at most 5 % of the pass, as with 13 and 13.5. A pass above a failure is
  // ignored, so 4, 8 failed and 16 passed give 6. Doubling 600 is cut to the cap of 1000.
  const std::vector<Case> cases = {
      {"first", {}, 4.0},
      {"doubles while passing", {{4, true}, {8, true}}, 16.0},
      {"bisects after the first failure", {{4, true}, {8, true}, {16, false}}, 12.0, true},
      {"bisects between the best pass and the lowest failure",
       {{4, true}, {8, true}, {16, false}, {12, true}, {14, false}},
       13.0,
       true},
      {"stops once the gap is within 5 % of the pass",
       {{4, true}, {8, true}, {16, false}, {12, true}, {14, false}, {13, true}, {13.5, false}},
       std::nullopt},
      {"done within the gap", {{10, true}, {10.4, false}}, std::nullopt},
      {"halves while nothing passes", {{4, false}}, 2.0},
      {"halves again", {{4, false}, {2, false}}, 1.0},
      {"a pass above the lowest failure does not count",
       {{4, true}, {8, false}, {16, true}},
       6.0,
       true},
      {"stops at the cap", {{600, true}}, 1000.0},
      {"done at the cap", {{600, true}, {1000, true}}, std::nullopt},
      {"keeps four digits", {{1.23456, true}}, 2.469},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto next = next_auto_rate(4.0, c.measured, cap);
    // Compared first because the optional is dereferenced below; a search that ended early must
    // fail here.
    ASSERT_EQ(next.has_value(), c.next.has_value());
    if (!next) continue;
    EXPECT_DOUBLE_EQ(next->rate, *c.next);
    EXPECT_EQ(next->bisection, c.bisection);
  }
}

// Each point passes and the cap is far off, so the point limit is what ends this loop.
TEST(AutoRateSearch, MeasuresAtMostTwelvePoints) {
  std::vector<Measured> measured;
  while (auto next = next_auto_rate(0.001, measured, 1e9)) measured.push_back({next->rate, true});
  EXPECT_EQ(measured.size(), max_auto_points);
}

// The estimate adds the first figure to the second times one token fewer than the count: 50 + 2 ×
// 225 = 500 ms. The start is half the inverse, kept to four digits: 0.5 / 3 gives 0.1667.
TEST(AutoRateSearch, StartsAtHalfTheSingleStreamRate) {
  EXPECT_DOUBLE_EQ(single_stream_seconds(50.0, 2.0, 226), 0.5);
  EXPECT_DOUBLE_EQ(single_stream_seconds(1.0, 0.01, 10), 0.01);  // floored
  EXPECT_DOUBLE_EQ(single_stream_seconds(std::nullopt, 2.0, 256), 10.0);
  EXPECT_DOUBLE_EQ(auto_start_rate(0.25), 2.0);
  EXPECT_DOUBLE_EQ(auto_start_rate(3.0), 0.1667);
  EXPECT_DOUBLE_EQ(auto_start_rate(0.0), 0.05);  // no estimate: 10 s a request
}

}  // namespace
}  // namespace rate

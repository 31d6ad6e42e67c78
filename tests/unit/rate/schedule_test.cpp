/*
 * Draws long schedules of request instants and judges them by their statistics rather than by
 * fixed values. Offsets go through gaps() into mean() and coefficient_of_variation(), or straight
 * into a Kolmogorov-Smirnov distance. The later tests pin down repeatability for equal arguments
 * and the absence of drift in constant arrivals.
 */
#include "rate/schedule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "rate/fit.hpp"

namespace rate {
namespace {

using suite::v2::Arrival;

// n offsets give n - 1 gaps, so the tests ask for one offset more than the gaps they want; none or
// one offset gives an empty result.
std::vector<double> gaps(const std::vector<double>& offsets) {
  std::vector<double> out;
  for (std::size_t i = 1; i < offsets.size(); ++i) out.push_back(offsets[i] - offsets[i - 1]);
  return out;
}

double mean(const std::vector<double>& xs) {
  return std::accumulate(xs.begin(), xs.end(), 0.0) / static_cast<double>(xs.size());
}

// Divides by n - 1, the sample form, so it needs at least two values and a mean other than zero.
double coefficient_of_variation(const std::vector<double>& xs) {
  const double m = mean(xs);
  double squares = 0;
  for (double x : xs) squares += (x - m) * (x - m);
  return std::sqrt(squares / static_cast<double>(xs.size() - 1)) / m;
}

TEST(Schedule, GapsFollowTheArrival) {
  struct Case {
    Arrival arrival;
    double shape;
    double rate;
    double cv;  // of the gaps: 1 for exponential, 1/sqrt(shape) for gamma, 0 for constant
  };
  const std::vector<Case> cases = {
      {Arrival::Poisson, 1.0, 50, 1.0}, {Arrival::Poisson, 1.0, 2000, 1.0},
      {Arrival::Gamma, 0.25, 100, 2.0}, {Arrival::Gamma, 4.0, 100, 0.5},
      {Arrival::Gamma, 1.0, 100, 1.0},  {Arrival::Constant, 1.0, 8, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(suite::v2::to_string(c.arrival)) + " " + std::to_string(c.shape));
    const auto offsets = schedule_offsets(c.arrival, c.shape, c.rate, 0, 20001);
    ASSERT_EQ(offsets.size(), 20001u);
    EXPECT_EQ(offsets.front(), 0.0);
    EXPECT_TRUE(std::ranges::is_sorted(offsets));
    const auto g = gaps(offsets);
    // The mean of 20000 gaps has a standard error of about cv * 0.007, so cv * 0.05 leaves some
    // seven of them; constant gaps get only the 1e-9.
    EXPECT_NEAR(mean(g) * c.rate, 1.0, c.cv * 0.05 + 1e-9);
    // The floor of 0.2 keeps a tolerance of 0.01 where cv is 0.
    EXPECT_NEAR(coefficient_of_variation(g), c.cv, 0.05 * std::max(c.cv, 0.2));
  }
}

TEST(Schedule, PoissonGapsPassTheKolmogorovSmirnovTest) {
  // Critical distance at p = 0.01 is 1.63 / sqrt(n).
  for (std::uint32_t point : {0u, 1u, 7u}) {
    const auto offsets = schedule_offsets(Arrival::Poisson, 1.0, 500, point, 5001);
    EXPECT_LT(exponential_ks_distance(offsets, 500), ks_bound_p01(5000)) << "point " << point;
  }
  // The constant schedule is no exponential.
  EXPECT_GT(exponential_ks_distance(schedule_offsets(Arrival::Constant, 1.0, 500, 0, 5001), 500),
            ks_bound_p01(5000));
}

TEST(Schedule, OneScheduleForOneJobAndPointAnotherForAnother) {
  const auto a = schedule_offsets(Arrival::Gamma, 0.5, 20, 3, 200);
  EXPECT_EQ(a, schedule_offsets(Arrival::Gamma, 0.5, 20, 3, 200));
  // A longer point starts with the same instants.
  const auto longer = schedule_offsets(Arrival::Gamma, 0.5, 20, 3, 400);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), longer.begin()));
  EXPECT_NE(a, schedule_offsets(Arrival::Gamma, 0.5, 20, 4, 200));
  EXPECT_NE(a, schedule_offsets(Arrival::Gamma, 0.6, 20, 3, 200));
  // Gamma with shape 1 has the exponential distribution too, yet must draw different instants.
  EXPECT_NE(schedule_offsets(Arrival::Poisson, 1.0, 20, 3, 200),
            schedule_offsets(Arrival::Gamma, 1.0, 20, 3, 200));
}

TEST(Schedule, ConstantGapsDoNotDriftOverALongPoint) {
  // 10800 gaps of a third of a second end at 3600 s; adding up a rounded 1/3 could miss that.
  const auto offsets = schedule_offsets(Arrival::Constant, 1.0, 3, 0, 3 * 3600 + 1);
  EXPECT_DOUBLE_EQ(offsets.back(), 3600.0);
}

}  // namespace
}  // namespace rate

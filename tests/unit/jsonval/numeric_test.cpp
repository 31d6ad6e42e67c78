/*
 * Checks percentile, mean, JSON number lookup and rounding. Values that are not finite are dropped
 * before the statistics are taken, and a result that cannot be computed is an empty optional, not
 * zero or NaN. Comparisons are exact, so even a change in the order of the arithmetic can fail a
 * case.
 */
#include "jsonval/numeric.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <limits>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Numeric, PercentileExamples) {
  struct Case {
    std::vector<double> values;
    double p;
    std::optional<double> expected;
  };
  // Interpolates between sorted neighbours: for 1, 2, 3, 4 at p50 the rank is 0.5 * 3 = 1.5,
  // giving 2.5; at p99 it is 2.97, giving about 3.97.
  const Case cases[] = {
      {{4, 1, 3, 2}, 50, 2.5}, {{4, 1, 3, 2}, 99, 3.9699999999999998},
      {{5, kNaN}, 99, 5.0},    {{kNaN}, 50, std::nullopt},
      {{}, 50, std::nullopt},  {{kInf, -kInf}, 50, std::nullopt},
      {{3, 9, 1}, 0, 1.0},     {{3, 9, 1}, 100, 9.0},
      {{7}, 99, 7.0},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonval::percentile(c.values, c.p), c.expected);
}

TEST(Numeric, PercentileIgnoresInputOrder) {
  std::vector<double> a{10, 3, 7, 1, 9}, b{1, 3, 7, 9, 10};
  EXPECT_EQ(jsonval::percentile(a, 99), jsonval::percentile(b, 99));
}

TEST(Numeric, MeanSkipsNonFinite) {
  // The skipped infinity does not count in the divisor: 3 / 2, not 3 / 3.
  EXPECT_EQ(jsonval::mean(std::vector<double>{1, 2, kInf}), 1.5);
  EXPECT_EQ(jsonval::mean(std::vector<double>{}), std::nullopt);
  EXPECT_EQ(jsonval::mean(std::vector<double>{kNaN}), std::nullopt);
}

TEST(Numeric, NumReadsOnlyFiniteNumbers) {
  auto v = boost::json::parse(R"({"i":12,"u":18446744073709551615,"d":1.5,"s":"12","n":null})");
  EXPECT_EQ(jsonval::num(&v, "i"), 12.0);
  // Both sides are 2^64, the double nearest to this integer.
  EXPECT_EQ(jsonval::num(&v, "u"), 18446744073709551615.0);
  EXPECT_EQ(jsonval::num(&v, "d"), 1.5);
  EXPECT_EQ(jsonval::num(&v, "s"), std::nullopt);
  EXPECT_EQ(jsonval::num(&v, "n"), std::nullopt);
  EXPECT_EQ(jsonval::num(&v, "missing"), std::nullopt);
  boost::json::value arr = boost::json::array{1};
  EXPECT_EQ(jsonval::num(&arr, "i"), std::nullopt);
  EXPECT_EQ(jsonval::num(nullptr, "i"), std::nullopt);
}

TEST(Numeric, RoundToHalvesAwayFromZero) {
  EXPECT_EQ(jsonval::round_to(75.456, 2), 75.46);
  EXPECT_EQ(jsonval::round_to(1.005, 2), 1.0);  // 1.005 * 100 is 100.49999999999999
  // Rounding half to even would give -2.
  EXPECT_EQ(jsonval::round_to(-2.5, 0), -3.0);
}

}  // namespace

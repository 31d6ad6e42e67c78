/*
 * Measures how far observed gaps stray from an exponential distribution, and gives the limit to
 * hold that distance against.
 */
#include "rate/fit.hpp"

#include <algorithm>
#include <cmath>

namespace rate {

double exponential_ks_distance(std::vector<double> instants_s, double rate) {
  std::erase_if(instants_s, [](double x) { return std::isnan(x); });
  std::ranges::sort(instants_s);
  std::vector<double> gaps;
  for (std::size_t i = 1; i < instants_s.size(); ++i)
    gaps.push_back(instants_s[i] - instants_s[i - 1]);
  std::ranges::sort(gaps);
  const double n = static_cast<double>(gaps.size());
  double d = 0;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    const double cdf = 1 - std::exp(-rate * gaps[i]);
    // The observed share steps from i/n to (i+1)/n at this gap, so both sides are checked; without
    // gaps the distance stays 0.
    d = std::max({d, cdf - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - cdf});
  }
  return d;
}

double ks_bound_p01(std::size_t gaps) {
  // 100 gaps give 0.163; the floor of 1 avoids dividing by zero.
  return 1.63 / std::sqrt(static_cast<double>(std::max<std::size_t>(gaps, 1)));
}

}  // namespace rate

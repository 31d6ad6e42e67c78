/*
 * Reads finite numbers out of JSON values and computes means, percentiles and rounding over
 * doubles. The num overloads for objects and pointers both end in the one for a value, where the
 * kind and finiteness are checked.
 */
#include "jsonval/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace jsonval {

std::optional<double> num(const boost::json::object& o, std::string_view key) {
  const auto* member = o.if_contains(key);
  if (member == nullptr) return std::nullopt;
  return num(*member);
}

std::optional<double> num(const boost::json::value& v) {
  double x = 0.0;
  switch (v.kind()) {
    case boost::json::kind::int64:
      // Integers beyond 2^53 may be rounded to the nearest double here.
      x = static_cast<double>(v.get_int64());
      break;
    case boost::json::kind::uint64:
      x = static_cast<double>(v.get_uint64());
      break;
    case boost::json::kind::double_:
      x = v.get_double();
      break;
    default:
      return std::nullopt;
  }
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<double> num(const boost::json::value* v, std::string_view key) {
  if (v == nullptr || !v->is_object()) return std::nullopt;
  return num(v->get_object(), key);
}

std::optional<double> mean(std::span<const double> values) {
  double sum = 0.0;
  std::size_t count = 0;
  for (double x : values) {
    // Skipped values do not count in the divisor either: 1, NaN and 3 have the mean 2.
    if (!std::isfinite(x)) continue;
    sum += x;
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

std::optional<double> percentile(std::span<const double> values, double p) {
  std::vector<double> sorted;
  sorted.reserve(values.size());
  for (double x : values)
    if (std::isfinite(x)) sorted.push_back(x);
  if (sorted.empty()) return std::nullopt;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.size() == 1) return sorted.front();
  // The rank is a fractional index. For 10, 20, 30, 40 and p = 90 it is 2.7, so the result lies
  // 0.7 of the way from 30 to 40, which is 37.
  double rank = static_cast<double>(sorted.size() - 1) * (p / 100.0);
  // Clamping before and after the cast keeps the index inside the vector for a p outside 0 to 100;
  // a NaN rank gives index 0.
  auto index = [&](double r) {
    if (!(r > 0.0)) return std::size_t{0};
    return std::min(static_cast<std::size_t>(r), sorted.size() - 1);
  };
  std::size_t lo = index(std::floor(rank));
  std::size_t hi = index(std::ceil(rank));
  if (lo == hi) return sorted[lo];
  return (sorted[hi] - sorted[lo]) * (rank - static_cast<double>(lo)) + sorted[lo];
}

double round_to(double x, int decimals) {
  double scale = std::pow(10.0, decimals);
  return std::round(x * scale) / scale;
}

}  // namespace jsonval

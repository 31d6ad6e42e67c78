#pragma once
// Statistics over measured values. A value that is not finite never takes
// part in a statistic, and a statistic over nothing is absent, never zero.
#include <boost/json/value.hpp>
#include <optional>
#include <span>
#include <string_view>

namespace jsonval {

// The finite number `v` holds (an integer or a double), else absent.
std::optional<double> num(const boost::json::value& v);
// The finite number under `key` of an object value, else absent.
std::optional<double> num(const boost::json::value* v, std::string_view key);
std::optional<double> num(const boost::json::object& o, std::string_view key);

// Left-to-right sum of the finite values divided by their count.
std::optional<double> mean(std::span<const double> values);

// Linear interpolation between closest ranks, p in [0, 100].
std::optional<double> percentile(std::span<const double> values, double p);

// Round to `decimals` places, halves away from zero (x * 10^d rounded, / 10^d).
double round_to(double x, int decimals);

}  // namespace jsonval

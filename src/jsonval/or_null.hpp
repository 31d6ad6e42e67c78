#pragma once
// The one way an optional value becomes a JSON value: null when absent, and
// for reals also when not finite, so no record carries a NaN or an infinity
// as a number.
#include <boost/json/value.hpp>
#include <cmath>
#include <concepts>
#include <optional>

namespace jsonval {

inline boost::json::value or_null(std::optional<double> x) {
  if (x && std::isfinite(*x)) return *x;
  return nullptr;
}

// Integers and strings keep their own JSON kind.
template <class T>
requires(!std::floating_point<T>) boost::json::value or_null(const std::optional<T>& x) {
  if (x) return boost::json::value(*x);
  return nullptr;
}

}  // namespace jsonval

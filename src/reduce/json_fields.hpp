#pragma once
// Small conversions shared by the result builders: absent or non-finite
// values become null.
#include <boost/json/value.hpp>
#include <cmath>
#include <optional>

namespace reduce {

inline boost::json::value number_or_null(std::optional<double> x) {
  if (x && std::isfinite(*x)) return *x;
  return nullptr;
}

template <class Int>
boost::json::value integer_or_null(std::optional<Int> x) {
  if (x) return *x;
  return nullptr;
}

}  // namespace reduce

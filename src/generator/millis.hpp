#pragma once
#include <chrono>

namespace generator {

// Milliseconds of a duration, as (whole seconds + nanoseconds / 10^9) * 1000.
inline double to_ms(std::chrono::nanoseconds d) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = d - secs;
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

}  // namespace generator

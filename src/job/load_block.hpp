#pragma once
// The job's optional `load` block: requests offered at a rate (open loop)
// instead of the closed-loop concurrency ladder.
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "error/bench_error.hpp"
#include "suite/v2/arrival.hpp"
#include "suite/v2/suite.hpp"

namespace job {

inline constexpr std::size_t max_rates = 32;
inline constexpr double min_point_s = 5.0;
inline constexpr double max_point_s = 3600.0;
inline constexpr std::uint32_t max_in_flight_limit = 65536;
// A point keeps one sample per request: this many bounds its memory.
inline constexpr double max_requests_per_point = 1'000'000;
// Every point sends at least this many, so its statistics mean something.
inline constexpr std::uint32_t min_requests_per_point = 20;

struct Load {
  suite::v2::Arrival arrival = suite::v2::Arrival::Poisson;
  double burstiness = 1.0;                     // the gamma shape; 1 for Poisson
  std::optional<std::vector<double>> rates{};  // requests per second, ascending; absent for "auto"
  double point_s = 60.0;
  std::uint32_t max_in_flight = 1024;
  friend bool operator==(const Load&, const Load&) = default;
};

// The block as the job gives it (`value` is the member's value; null is no
// block), checked against the job's objective.
error::Result<std::optional<Load>> read_load(const boost::json::value& value,
                                             std::optional<suite::v2::Objective> objective);

// How many requests a point at `rate` sends: round(rate x point_s), at least
// min_requests_per_point.
std::uint32_t requests_per_point(const Load& load, double rate);

}  // namespace job

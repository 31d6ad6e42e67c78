#pragma once
// The harness's open-loop sender against the simulator: one Poisson point
// at a rate, measured in a forked child.
#include <cstdint>
#include <string>

namespace bench {

inline constexpr std::uint32_t kRateTokensPerRequest = 64;

struct RateFigures {
  double rate = 0;
  double requests = 0;
  double completed = 0;
  double text_events = 0;
  double cpu_s = 0;
  double duration_s = 0;  // first scheduled instant to last answer
  double lag_p50_ms = 0;
  double lag_p99_ms = 0;
  double lag_max_ms = 0;
  double waited = 0;
  double peak_in_flight = 0;
  // Kolmogorov-Smirnov distance of the gaps between actual writes from the
  // exponential of the rate, and the distance it must stay under (p = 0.01).
  double ks_distance = 0;
  double ks_critical = 0;

  double cpu_us_per_request() const { return requests > 0 ? cpu_s * 1e6 / requests : 0; }
  double cpu_us_per_event() const { return text_events > 0 ? cpu_s * 1e6 / text_events : 0; }
};

// `seconds` of Poisson arrivals at `rate`, 64-token answers, at most 1024 in
// flight.
RateFigures measure_rate_point(const std::string& base_url, double rate, double seconds);

// A closed-loop point of the same requests at `concurrency`, for the CPU
// cost beside the open loop's.
RateFigures measure_closed_point(const std::string& base_url, std::uint32_t concurrency,
                                 std::uint32_t requests);

}  // namespace bench

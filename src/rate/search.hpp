#pragma once
// Where an "auto" rate ladder goes next. Pure.
#include <cstdint>
#include <optional>
#include <span>

namespace rate {

// At most this many points, repeats not counted.
inline constexpr std::uint32_t max_auto_points = 12;
// The bisection stops once the gap is within this share of the passing rate.
inline constexpr double auto_gap_share = 0.05;

struct Measured {
  double rate = 0;
  bool passed = false;
};

struct NextRate {
  double rate = 0;
  bool bisection = false;  // between a passing rate and a failing one
};

// Seconds one request takes alone: the probe's first-token time and token
// gap over `output_tokens` tokens; 10 s without them.
double single_stream_seconds(std::optional<double> ttft_ms, std::optional<double> itl_ms,
                             double output_tokens);

// The first rate: half the single-stream rate that one request of
// `request_seconds` implies.
double auto_start_rate(double request_seconds);

// The next rate after `measured` (in measurement order): double while every
// rate passed, halve while none did, then bisect between the highest pass
// and the lowest failure above it until the gap is within auto_gap_share of
// the pass. Absent when done, after max_auto_points, or when the next rate
// would pass `max_rate` (it stops at `max_rate` once). Rates keep four
// significant digits.
std::optional<NextRate> next_auto_rate(double start_rate, std::span<const Measured> measured,
                                       double max_rate);

}  // namespace rate

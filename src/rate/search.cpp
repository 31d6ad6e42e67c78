/*
 * Picks the rates of an automatic search one at a time. A probe's timings give the duration of a
 * single request, that gives the start rate, and next_auto_rate then works out each step afresh
 * from the full list of measurements. Nothing is remembered between calls, so the caller must pass
 * every earlier result.
 */
#include "rate/search.hpp"

#include <algorithm>
#include <cmath>

namespace rate {
namespace {

double four_digits(double x) {
  if (!(x > 0) || !std::isfinite(x)) return x;
  // For 123.456 the exponent is 2 and the scale 10, so 1234.56 rounds to 1235 and gives 123.5.
  const double scale = std::pow(10.0, 3 - static_cast<int>(std::floor(std::log10(x))));
  return std::round(x * scale) / scale;
}

bool measured_already(std::span<const Measured> measured, double rate) {
  return std::ranges::any_of(measured, [&](const Measured& m) { return m.rate == rate; });
}

}  // namespace

double single_stream_seconds(std::optional<double> ttft_ms, std::optional<double> itl_ms,
                             double output_tokens) {
  if (!ttft_ms || !itl_ms) return 10;
  // 200 ms to the first token and 10 ms for each of the 100 gaps between 101 tokens make 1.2 s.
  const double seconds = (*ttft_ms + *itl_ms * std::max(output_tokens - 1, 0.0)) / 1000;
  // A probe of a few milliseconds would start the search at thousands a second.
  return std::isfinite(seconds) ? std::max(seconds, 0.01) : 10;
}

double auto_start_rate(double request_seconds) {
  const double seconds =
      request_seconds > 0 && std::isfinite(request_seconds) ? request_seconds : 10;
  return four_digits(0.5 / seconds);
}

std::optional<NextRate> next_auto_rate(double start_rate, std::span<const Measured> measured,
                                       double max_rate) {
  if (measured.empty()) return NextRate{four_digits(std::min(start_rate, max_rate)), false};
  if (measured.size() >= max_auto_points) return std::nullopt;

  std::optional<double> lowest_fail;
  for (const auto& m : measured)
    if (!m.passed && (!lowest_fail || m.rate < *lowest_fail)) lowest_fail = m.rate;
  // Passes at or above the lowest failure are ignored, so the bracket stays ordered when results
  // contradict each other.
  std::optional<double> best_pass;
  for (const auto& m : measured)
    if (m.passed && (!lowest_fail || m.rate < *lowest_fail) && (!best_pass || m.rate > *best_pass))
      best_pass = m.rate;

  NextRate next;
  if (!lowest_fail) {
    // Set here: measured is not empty and nothing in it failed.
    const double top = *best_pass;
    if (top >= max_rate) return std::nullopt;
    next.rate = four_digits(std::min(top * 2, max_rate));
  } else if (!best_pass) {
    next.rate = four_digits(*lowest_fail / 2);
  } else {
    // Pass 4 and fail 5 leave a gap of 1, above 0.2, so 4.5 is next; a failure at 4.1 would end
    // the search.
    if (*lowest_fail - *best_pass <= auto_gap_share * *best_pass) return std::nullopt;
    next.rate = four_digits((*best_pass + *lowest_fail) / 2);
    next.bisection = true;
  }
  // Rounding can land on a known rate: a cap of 1.2344 becomes 1.234, which stays below the cap
  // and would be offered again without end.
  if (!(next.rate > 0) || measured_already(measured, next.rate)) return std::nullopt;
  return next;
}

}  // namespace rate

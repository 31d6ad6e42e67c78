/*
 * Sizes the points of a ladder and picks which concurrency to measure next or again. The probe
 * gives an estimated request time, which prompts_for_point can take to work out how many prompts
 * fill the target duration. Bisection works from latency verdicts, while the choice of a repeat
 * depends on the objective's primary point. These are pure functions of their arguments.
 */
#include "ladder/search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "jsonval/numeric.hpp"
#include "ladder/point.hpp"

namespace ladder {

namespace {

namespace v2 = suite::v2;

constexpr double default_request_seconds = 10.0;
constexpr double default_itl_ms = 30.0;
constexpr double min_request_seconds = 1.0;
constexpr double max_request_seconds = 600.0;
// Guards the division against a zero or missing estimate.
constexpr double min_rate_seconds = 0.1;

// Float to signed 64-bit, saturating at both ends; NaN gives 0.
std::int64_t saturate_to_i64(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exactly representable; everything at or above it saturates.
  constexpr double two_pow_63 = 9223372036854775808.0;
  // Converting an out-of-range double to an integer is undefined behaviour, so the bounds are
  // tested before the cast. The lower test is strict because -2^63 itself fits.
  if (x >= two_pow_63) return std::numeric_limits<std::int64_t>::max();
  if (x < -two_pow_63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::optional<std::uint32_t> throughput_peak_concurrency(
    std::span<const records::LadderPoint> points) {
  std::optional<std::uint32_t> best_c;
  double best = 0.0;
  for (const auto& p : points) {
    auto tps = point_throughput(p.metrics);
    // The first finite throughput is taken whatever its value; after that a tie keeps the earlier
    // point.
    if (tps && (!best_c || *tps > best)) {
      best_c = p.concurrency;
      best = *tps;
    }
  }
  return best_c;
}

}  // namespace

double estimate_request_seconds(v2::LoadProfile profile,
                                const std::optional<records::ProbeReport>& probe) {
  if (!probe || !probe->ttft_ms) return default_request_seconds;
  double t = *probe->ttft_ms;
  double i = probe->mean_itl_ms.value_or(default_itl_ms);
  double k = v2::fixed_output_len(profile);
  // First token time plus one inter-token gap per output token, in milliseconds. A 500 ms first
  // token, 20 ms gaps and 100 tokens give 2.5 s, inside the clamp.
  return std::clamp((t + k * i) / 1000.0, min_request_seconds, max_request_seconds);
}

std::uint64_t prompts_for_point(std::uint32_t concurrency, std::optional<std::uint32_t> cap,
                                double request_seconds, double target_seconds) {
  std::int64_t floor = concurrency == 1 ? v2::min_prompts_c1 : v2::min_prompts_goodput_point;
  // Each stream finishes target / request seconds requests, so 8 streams at 4 s each over 60 s
  // need 120 prompts before the floor and cap apply.
  double raw = static_cast<double>(concurrency) / std::fmax(request_seconds, min_rate_seconds) *
               target_seconds;
  std::int64_t n = saturate_to_i64(std::ceil(raw));
  n = std::max(n, floor);
  std::int64_t limit = v2::max_prompts_per_point;
  if (cap) limit = std::min<std::int64_t>(*cap, limit);
  // The cap is applied after the floor: a small corpus wins over the floor.
  n = std::min(n, limit);
  // A cap of 0 would otherwise bring the count down to 0.
  n = std::max<std::int64_t>(n, 1);
  return static_cast<std::uint64_t>(n);
}

std::optional<std::uint32_t> next_bisection_concurrency(
    std::span<const records::SloPoint> slo_points) {
  std::optional<std::uint32_t> lo;
  for (const auto& p : slo_points)
    if (p.slo_holds == true && (!lo || p.concurrency > *lo)) lo = p.concurrency;
  if (!lo) return std::nullopt;

  std::optional<std::uint32_t> hi;
  // Failures below the highest pass are ignored, so one noisy failure at a low concurrency does
  // not pull the search back down.
  for (const auto& p : slo_points)
    if (p.slo_holds == false && p.concurrency > *lo && (!hi || p.concurrency < *hi))
      hi = p.concurrency;
  if (!hi || *hi - *lo <= 1) return std::nullopt;

  // The sum is widened to 64 bits so two large concurrencies cannot wrap. A pass at 8 and a
  // failure at 16 give 12.
  auto mid = static_cast<std::uint32_t>((std::uint64_t{*lo} + *hi) / 2);
  // A measured midpoint with a verdict would already have become one of the two ends, so a match
  // here is a point whose verdict is absent; choosing it again would repeat the same step.
  bool measured = std::ranges::any_of(
      slo_points, [&](const records::SloPoint& p) { return p.concurrency == mid; });
  if (measured) return std::nullopt;
  return mid;
}

std::optional<std::uint32_t> repeat_concurrency(std::optional<v2::Objective> objective,
                                                std::span<const records::LadderPoint> points,
                                                std::optional<std::uint32_t> c_slo_max) {
  if (points.empty() || !objective) return std::nullopt;
  switch (v2::policy(*objective).point) {
    case v2::PrimaryPoint::C1: {
      bool has_c1 = std::ranges::any_of(
          points, [](const records::LadderPoint& p) { return p.concurrency == 1; });
      if (has_c1) return 1;
      return std::nullopt;
    }
    case v2::PrimaryPoint::Goodput:
      if (c_slo_max) return c_slo_max;
      return throughput_peak_concurrency(points);
    case v2::PrimaryPoint::Saturation:
      return throughput_peak_concurrency(points);
  }
  return std::nullopt;
}

}  // namespace ladder

/*
 * Builds the send times of an open-loop point from a seeded generator. schedule_seed hashes the
 * inputs into a seed, and schedule_offsets draws one gap per request after the first and adds it
 * up, except for constant arrivals. The helpers share one generator, so the number and order of
 * their draws are part of the result: changing either changes the schedules.
 */
#include "rate/schedule.hpp"

#include <bit>
#include <cmath>

#include "suite/v2/rng.hpp"
#include "suite/v2/suite.hpp"

namespace rate {
namespace {

namespace v2 = suite::v2;

std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A draw in (0, 1]: never 0, so its logarithm is finite.
double open_unit(v2::rng::Mulberry32& source) { return 1.0 - source.next(); }

// Box-Muller transform: two uniform draws make one normal value. u1 goes into the logarithm and so
// must not be 0.
double standard_normal(v2::rng::Mulberry32& source) {
  constexpr double two_pi = 6.283185307179586;
  const double u1 = open_unit(source);
  const double u2 = source.next();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(two_pi * u2);
}

// Marsaglia and Tsang's method for a shape of 1 or more; a smaller shape
// draws at shape + 1 and scales by U^(1/shape).
double standard_gamma(v2::rng::Mulberry32& source, double shape) {
  // Recurses once at most, since shape + 1 is at least 1 for a positive shape.
  if (shape < 1.0) {
    const double g = standard_gamma(source, shape + 1.0);
    return g * std::pow(open_unit(source), 1.0 / shape);
  }
  const double d = shape - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    double x = 0;
    double v = 0;
    // v must be positive, because its logarithm is taken below.
    do {
      x = standard_normal(source);
      v = 1.0 + c * x;
    } while (v <= 0.0);
    v = v * v * v;
    const double u = open_unit(source);
    // A cheap test that accepts most candidates without a logarithm; the exact test follows, and a
    // rejected candidate starts over with fresh draws.
    if (u < 1.0 - 0.0331 * x * x * x * x) return d * v;
    if (std::log(u) < 0.5 * x * x + d * (1.0 - v + std::log(v))) return d * v;
  }
}

}  // namespace

std::uint32_t schedule_seed(v2::Arrival arrival, double burstiness, double rate,
                            std::uint32_t point_index) {
  // Each input is mixed into the hash of those before it, so order matters, and so do the numeric
  // values of the Arrival enumerators.
  std::uint64_t h = splitmix64(v2::suite_seed);
  h = splitmix64(h ^ static_cast<std::uint64_t>(arrival));
  h = splitmix64(h ^ std::bit_cast<std::uint64_t>(burstiness));
  h = splitmix64(h ^ std::bit_cast<std::uint64_t>(rate));
  h = splitmix64(h ^ point_index);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::vector<double> schedule_offsets(v2::Arrival arrival, double burstiness, double rate,
                                     std::uint32_t point_index, std::uint32_t count) {
  std::vector<double> offsets;
  offsets.reserve(count);
  const double mean_gap = 1.0 / rate;
  v2::rng::Mulberry32 source(schedule_seed(arrival, burstiness, rate, point_index));
  double t = 0.0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0) {
      switch (arrival) {
        case v2::Arrival::Poisson:
          t += -std::log(open_unit(source)) * mean_gap;
          break;
        case v2::Arrival::Gamma:
          // A gamma draw of shape k has mean k, so dividing by the shape restores the mean gap:
          // shape 4 at rate 2 averages 4 * 0.5 / 4 = 0.5 s.
          t += standard_gamma(source, burstiness) * mean_gap / burstiness;
          break;
        case v2::Arrival::Constant:
          // From the index, not summed: no drift over a long point.
          t = static_cast<double>(i) * mean_gap;
          break;
      }
    }
    offsets.push_back(t);
  }
  return offsets;
}

}  // namespace rate

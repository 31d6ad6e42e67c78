/*
 * Derives session tags and output lengths from a seed by arithmetic alone, so equal arguments
 * repeat the same values. Lengths come from a generator local to each call, which leaves no state
 * shared between calls.
 */
#include "suite/v2/rng.hpp"

#include <algorithm>
#include <cmath>

namespace suite::v2::rng {
namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double two_pow_32 = 4294967296.0;

}  // namespace

std::string session_tag(std::uint32_t index, std::uint32_t seed) {
  static constexpr char base36_digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::uint32_t v = mix_index(index, seed);
  char buf[8];  // 36^7 > 2^32, so seven digits always suffice
  std::size_t pos = sizeof buf;
  // Digits are written from the end of the buffer backwards; testing after the body makes a zero
  // yield "0".
  do {
    buf[--pos] = base36_digits[v % 36];
    v /= 36;
  } while (v != 0);
  return std::string(buf + pos, sizeof buf - pos);
}

double Mulberry32::next() {
  state_ += 0x6D2B79F5u;
  std::uint32_t t = state_;
  t = (t ^ (t >> 15)) * (t | 1u);
  t ^= t + (t ^ (t >> 7)) * (t | 61u);
  return static_cast<double>(t ^ (t >> 14)) / two_pow_32;
}

std::vector<std::uint32_t> sample_output_lens(LoadProfile profile, std::uint32_t seed,
                                              std::size_t count) {
  const ProfilePolicy& params = policy(profile);
  Mulberry32 source(seed);
  std::vector<std::uint32_t> lens;
  lens.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double u1 = source.next();
    const double u2 = source.next();
    // Box-Muller transform: 1 - u1 lies in (0, 1], so the logarithm never receives zero.
    const double z = std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(two_pi * u2);
    double v = std::round(params.sampled_len_median * std::exp(output_len_sigma * z));
    v = std::max(v, static_cast<double>(min_output_tokens));
    // The cap is applied last and so wins over the floor; with both at 16, every length is 16.
    v = std::min(v, params.sampled_len_cap);
    v = std::clamp(v, 0.0, 4294967295.0);
    lens.push_back(static_cast<std::uint32_t>(v));
  }
  return lens;
}

}  // namespace suite::v2::rng

#pragma once
// Seeded generation of the parts of the workload that are not stored: session
// tags and sampled output lengths. Pure, identical on every machine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "suite/v2/suite.hpp"

namespace suite::v2::rng {

// (index + 1) * 0x9E3779B1 XOR seed, wrapping; seeds session tags and images.
constexpr std::uint32_t mix_index(std::uint32_t index, std::uint32_t seed) {
  return static_cast<std::uint32_t>((index + 1u) * 0x9E3779B1u) ^ seed;
}

// The mixed index in lower-case base 36, without leading zeros.
std::string session_tag(std::uint32_t index, std::uint32_t seed);

// Mulberry32: a 32-bit state, one draw in [0, 1) per call.
class Mulberry32 {
 public:
  explicit constexpr Mulberry32(std::uint32_t seed) : state_(seed) {}
  double next();

 private:
  std::uint32_t state_;
};

// `count` log-normal output lengths around the profile's median, floored at
// min_output_tokens, then capped per profile.
std::vector<std::uint32_t> sample_output_lens(LoadProfile profile, std::uint32_t seed,
                                              std::size_t count);

}  // namespace suite::v2::rng

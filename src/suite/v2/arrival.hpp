#pragma once
// How the requests of an open-loop point arrive: the gaps between their
// scheduled instants.
#include <cstdint>
#include <optional>
#include <string_view>

namespace suite::v2 {

enum class Arrival : std::uint8_t {
  Poisson,   // exponential gaps
  Gamma,     // gamma gaps of a given shape: below 1 burstier than Poisson
  Constant,  // equal gaps
};

std::string_view to_string(Arrival a);  // "poisson", "gamma" or "constant"
std::optional<Arrival> parse_arrival(std::string_view text);

}  // namespace suite::v2

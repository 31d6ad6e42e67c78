/*
 * Converts between Arrival values and their names through one shared table, so both directions
 * agree. Matching is exact: "poisson" parses, while "Poisson" or an empty text gives nothing.
 */
#include "suite/v2/arrival.hpp"

#include <array>

namespace suite::v2 {
namespace {

constexpr std::array<std::pair<Arrival, std::string_view>, 3> names = {{
    {Arrival::Poisson, "poisson"},
    {Arrival::Gamma, "gamma"},
    {Arrival::Constant, "constant"},
}};

}  // namespace

std::string_view to_string(Arrival a) {
  for (const auto& [arrival, name] : names)
    if (arrival == a) return name;
  return "";
}

std::optional<Arrival> parse_arrival(std::string_view text) {
  for (const auto& [arrival, name] : names)
    if (name == text) return arrival;
  return std::nullopt;
}

}  // namespace suite::v2

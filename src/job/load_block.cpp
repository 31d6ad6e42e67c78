/*
 * Checks the load block of a job and works out how many requests a point sends. read_load starts
 * from the defaults in Load, replaces them member by member and returns at the first fault,
 * quoting the offending JSON. Checks that involve several members come after the members they
 * need, so the order of the blocks matters. requests_per_point later applies the same request
 * limit to whatever rate it is given.
 */
#include "job/load_block.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "jsonval/json_text.hpp"
#include "jsonval/numeric.hpp"

namespace job {
namespace {

namespace bj = boost::json;
namespace v2 = suite::v2;

// A key missing from this list is refused before its reader runs, so a new member needs an entry
// here as well as a branch in read_load.
constexpr std::array<std::string_view, 5> known_keys = {"arrival", "burstiness", "maxInFlight",
                                                        "pointS", "rates"};

error::BenchError invalid(std::string message) {
  return error::BenchError::job_invalid(std::move(message));
}

std::string text_of(const bj::value& v) { return jsonval::to_compact(v); }

// An empty optional is a success and stands for "auto"; a fault takes the error side. An empty
// list or a null is refused, not read as "auto".
error::Result<std::optional<std::vector<double>>> read_rates(const bj::value& v) {
  if (v.is_string() && v.get_string() == "auto") return std::optional<std::vector<double>>{};
  const auto* list = v.if_array();
  if (list == nullptr || list->empty() || list->size() > max_rates)
    return std::unexpected(invalid("load.rates " + text_of(v) +
                                   " is neither \"auto\" nor a list of 1 to " +
                                   std::to_string(max_rates) + " rates"));
  std::vector<double> rates;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto rate = jsonval::num((*list)[i]);
    const std::string key = "load.rates[" + std::to_string(i) + "] ";
    if (!rate || !std::isfinite(*rate) || *rate <= 0)
      return std::unexpected(invalid(key + text_of((*list)[i]) + " is not a rate above 0"));
    // Strictly ascending, so 1, 2, 2 fails at rates[2]. read_load relies on this when it takes the
    // last rate as the highest.
    if (!rates.empty() && *rate <= rates.back())
      return std::unexpected(invalid(key + text_of((*list)[i]) + " does not ascend from " +
                                     text_of(bj::value(rates.back()))));
    rates.push_back(*rate);
  }
  return std::optional<std::vector<double>>(std::move(rates));
}

}  // namespace

error::Result<std::optional<Load>> read_load(const bj::value& value,
                                             std::optional<v2::Objective> objective) {
  if (value.is_null()) return std::optional<Load>{};
  const auto* block = value.if_object();
  if (block == nullptr)
    return std::unexpected(invalid("load " + text_of(value) + " is not an object"));
  for (const auto& member : *block)
    if (std::ranges::find(known_keys, std::string_view(member.key())) == known_keys.end())
      return std::unexpected(invalid("unknown key load." + std::string(member.key())));

  Load load;
  if (const auto* a = block->if_contains("arrival")) {
    const auto parsed = a->is_string() ? v2::parse_arrival(a->get_string()) : std::nullopt;
    if (!parsed)
      return std::unexpected(
          invalid("load.arrival " + text_of(*a) + " is not poisson, gamma or constant"));
    load.arrival = *parsed;
  }
  if (const auto* b = block->if_contains("burstiness")) {
    const auto shape = jsonval::num(*b);
    if (!shape || !std::isfinite(*shape) || *shape <= 0)
      return std::unexpected(invalid("load.burstiness " + text_of(*b) + " is not above 0"));
    // Poisson is gamma of shape 1, so a burstiness of 1 says nothing new there.
    const bool poisson_shape = load.arrival == v2::Arrival::Poisson && *shape == 1.0;
    // Needs arrival to have been read already. With the default Poisson a burstiness of 2 is
    // refused and 1 passes; constant arrival refuses even 1.
    if (load.arrival != v2::Arrival::Gamma && !poisson_shape)
      return std::unexpected(invalid("load.burstiness " + text_of(*b) +
                                     " needs arrival gamma, not " +
                                     std::string(v2::to_string(load.arrival))));
    load.burstiness = *shape;
  }
  if (const auto* r = block->if_contains("rates")) {
    auto rates = read_rates(*r);
    if (!rates) return std::unexpected(std::move(rates.error()));
    load.rates = std::move(*rates);
  }
  if (const auto* p = block->if_contains("pointS")) {
    const auto seconds = jsonval::num(*p);
    // Written as a negated range so that NaN, which fails each comparison, is refused too. Both
    // ends are allowed. The message spells out the bounds and must change with the constants.
    if (!seconds || !(*seconds >= min_point_s && *seconds <= max_point_s))
      return std::unexpected(invalid("load.pointS " + text_of(*p) + " is outside 5 to 3600"));
    load.point_s = *seconds;
  }
  if (const auto* m = block->if_contains("maxInFlight")) {
    const auto cap = jsonval::num(*m);
    // The range test comes first and the whole-number test second, so the cast below is exact.
    if (!cap || !(*cap >= 1 && *cap <= max_in_flight_limit) || std::floor(*cap) != *cap)
      return std::unexpected(invalid("load.maxInFlight " + text_of(*m) +
                                     " is not a whole number from 1 to " +
                                     std::to_string(max_in_flight_limit)));
    load.max_in_flight = static_cast<std::uint32_t>(*cap);
  }
  // Without an objective this check is skipped.
  if (objective && v2::policy(*objective).point == v2::PrimaryPoint::C1)
    return std::unexpected(invalid("load cannot serve objective '" +
                                   std::string(v2::to_string(*objective)) +
                                   "': it measures one stream"));
  // The highest rate decides for the whole list: 250 x 3600 is 900000 and passes, 400 x 3600 is
  // 1440000 and fails. Absent rates ("auto") are not checked here.
  if (load.rates && load.rates->back() * load.point_s > max_requests_per_point)
    return std::unexpected(invalid(
        "load.rates " + text_of(bj::value(load.rates->back())) + " x load.pointS " +
        text_of(bj::value(load.point_s)) + " is above " +
        std::to_string(static_cast<std::uint64_t>(max_requests_per_point)) + " requests a point"));
  return std::optional<Load>(std::move(load));
}

// At 60 seconds a point, a rate of 2.5 gives 150 requests, while 0.1 gives 6 and is raised to 20.
// The negated test sends NaN to the minimum, and the upper limit is applied before the cast so
// that the number fits.
std::uint32_t requests_per_point(const Load& load, double rate) {
  const double n = std::round(rate * load.point_s);
  if (!(n >= min_requests_per_point)) return min_requests_per_point;
  return static_cast<std::uint32_t>(std::min(n, max_requests_per_point));
}

}  // namespace job

/*
 * Judges the evidence twice over: once into warning codes, once into a JSON object that shows the
 * figures and floors behind them. The object doesn't decide the codes again but takes them from
 * the caller, so both calls should get the same evidence. Host figures of zero are treated as
 * unknown, not as bad values, except for the counts of errors and short stops, where zero means
 * none.
 */
#include "env_validity/env_warnings.hpp"

#include <boost/json/array.hpp>
#include <cmath>
#include <optional>

#include "jsonval/numeric.hpp"
#include "jsonval/or_null.hpp"

namespace env_validity {

namespace {

// One bit in common with the mask is enough: 0x20 is hot under 0xE8, 0x04 is not.
bool hot(const records::ThrottleReading& r) { return (r.reasons & hot_throttle_mask) != 0; }

bool has_locked_clock(const EnvEvidence& e) {
  return e.locked_clock_mhz && *e.locked_clock_mhz > 0.0;
}

// Generation 0 and width 0 don't count as low; generations 1 and 2 and widths 1 to 7 do.
bool pcie_link_low(const EnvEvidence& e) {
  bool low_gen = e.pcie_min_gen && (*e.pcie_min_gen == 1 || *e.pcie_min_gen == 2);
  bool low_width = e.pcie_min_width && *e.pcie_min_width >= 1 && *e.pcie_min_width <= 7;
  return low_gen || low_width;
}

}  // namespace

std::vector<std::string_view> decide_env_warnings(const EnvEvidence& e) {
  std::vector<std::string_view> codes;

  bool any_hot = false;
  std::size_t below_floor = 0;
  for (const auto& r : e.throttle_readings) {
    if (!hot(r)) continue;
    any_hot = true;
    // A failed clock query (0.0) says nothing about the clock.
    if (has_locked_clock(e) && r.sm_clock_mhz > 0.0 &&
        r.sm_clock_mhz < clock_floor_fraction * *e.locked_clock_mhz)
      ++below_floor;
  }
  // At most one of the two codes is given. With a locked clock of 2000 MHz the floor is 1900: two
  // hot readings at 1850 give the clock code, a single one the thermal code. Slow readings that
  // aren't hot don't count.
  if (any_hot)
    codes.push_back(below_floor >= below_bucket_count ? clock_below_bucket : thermal_throttle);

  if (e.pcie_new_errors && *e.pcie_new_errors != 0) codes.push_back(pcie_errors);

  bool link_low = pcie_link_low(e);
  // A measured bandwidth adds a second test beside the link's; without one the link alone decides.
  // Either way the code appears once.
  if (e.pcie_bandwidth_gbps && *e.pcie_bandwidth_gbps > 0.0) {
    if (link_low || *e.pcie_bandwidth_gbps < pcie_bandwidth_floor_gbps)
      codes.push_back(pcie_bandwidth_low);
  } else if (link_low) {
    codes.push_back(pcie_bandwidth_low);
  }

  if (e.cpu_physical_cores && *e.cpu_physical_cores >= 1 && *e.cpu_physical_cores < cpu_floor)
    codes.push_back(cpu_below_floor);

  if (e.short_stop_requests && *e.short_stop_requests != 0)
    codes.push_back(output_length_not_imposed);
  return codes;
}

boost::json::object summarize_env_warnings(const EnvEvidence& e,
                                           std::span<const std::string_view> warnings) {
  boost::json::array codes;
  for (auto code : warnings) codes.emplace_back(code);

  bool any_hot = false;
  std::optional<double> min_clock;
  // The lowest clock is taken over all readings, hot or not, leaving out failed queries.
  for (const auto& r : e.throttle_readings) {
    any_hot = any_hot || hot(r);
    if (r.sm_clock_mhz > 0.0 && (!min_clock || r.sm_clock_mhz < *min_clock))
      min_clock = r.sm_clock_mhz;
  }

  boost::json::object o;
  o["warnings"] = std::move(codes);
  o["samples"] = static_cast<std::uint64_t>(e.throttle_readings.size());
  o["thermal_throttled"] = any_hot;
  o["min_sm_clock_mhz"] = jsonval::or_null(min_clock);
  // The key is present even without a locked clock, so readers find the same keys in each object.
  o["clock_floor_mhz"] = nullptr;
  if (has_locked_clock(e))
    o["clock_floor_mhz"] = jsonval::round_to(clock_floor_fraction * *e.locked_clock_mhz, 0);
  o["cpu_physical_cores"] = jsonval::or_null(e.cpu_physical_cores);
  o["cpu_floor"] = cpu_floor;
  o["pcie_min_gen"] = jsonval::or_null(e.pcie_min_gen);
  o["pcie_min_width"] = jsonval::or_null(e.pcie_min_width);
  o["pcie_bandwidth_gbps"] = jsonval::or_null(e.pcie_bandwidth_gbps);
  o["pcie_new_errors"] = jsonval::or_null(e.pcie_new_errors);
  o["short_stop_requests"] = jsonval::or_null(e.short_stop_requests);
  return o;
}

}  // namespace env_validity

#pragma once
// Judges the run's environment: a few warning codes and the `env_quality`
// object that states the evidence and thresholds behind them. Neither changes
// the run; a controller decides what to make of them.
#include <boost/json/object.hpp>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "env_validity/env_evidence.hpp"
#include "suite/v2/suite.hpp"

namespace env_validity {

inline constexpr std::string_view thermal_throttle = suite::v2::env_warnings[0];
inline constexpr std::string_view clock_below_bucket = suite::v2::env_warnings[1];
inline constexpr std::string_view cpu_below_floor = suite::v2::env_warnings[2];
inline constexpr std::string_view pcie_errors = suite::v2::env_warnings[3];
inline constexpr std::string_view pcie_bandwidth_low = suite::v2::env_warnings[4];
inline constexpr std::string_view output_length_not_imposed = suite::v2::env_warnings[5];
static_assert(thermal_throttle == "thermal_throttle" &&
              clock_below_bucket == "clock_below_bucket" && cpu_below_floor == "cpu_below_floor" &&
              pcie_errors == "pcie_errors" && pcie_bandwidth_low == "pcie_bandwidth_low" &&
              output_length_not_imposed == "output_length_not_imposed");

// NVML hardware slowdown, software and hardware thermal slowdown, power brake.
inline constexpr std::uint64_t hot_throttle_mask = 0xE8;
inline constexpr double clock_floor_fraction = 0.95;
inline constexpr std::size_t below_bucket_count = 2;
inline constexpr double pcie_bandwidth_floor_gbps = 5.0;
inline constexpr std::uint32_t cpu_floor = 4;

// Codes in a fixed order: throttling, PCIe errors, PCIe link, CPU, output length.
std::vector<std::string_view> decide_env_warnings(const EnvEvidence& evidence);

// The `env_quality` object for the metrics blob.
boost::json::object summarize_env_warnings(const EnvEvidence& evidence,
                                           std::span<const std::string_view> warnings);

}  // namespace env_validity

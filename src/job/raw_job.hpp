#pragma once
// The job file as it was read, before validation: what the reader fills.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace job {

struct RawPruning {
  double margin = 0.0;
  std::map<std::string, std::int64_t> incumbents;
  std::map<std::string, double> bars;
  friend bool operator==(const RawPruning&, const RawPruning&) = default;
};

// The job file as read: shape only.
struct RawJob {
  std::string base_url;
  std::string model;
  std::string profile;
  std::optional<std::string> objective;
  std::optional<RawPruning> pruning;
  std::uint32_t max_parallel = 4;
  std::vector<std::uint32_t> gpu_ids;
  std::optional<std::string> suite;
  std::optional<std::string> corpus_dir;
  std::optional<double> locked_clock_mhz;
  std::optional<std::uint32_t> cpu_physical_cores;
  std::optional<std::uint32_t> pcie_new_errors;
  std::optional<std::uint32_t> pcie_min_gen;
  std::optional<std::uint32_t> pcie_min_width;
  std::optional<double> pcie_bandwidth_gbps;
  friend bool operator==(const RawJob&, const RawJob&) = default;
};

}  // namespace job

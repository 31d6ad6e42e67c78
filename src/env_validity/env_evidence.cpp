#include "env_validity/env_evidence.hpp"

#include <limits>
#include <utility>

#include "jsonval/numeric.hpp"

namespace env_validity {

namespace {

std::uint64_t to_count(std::optional<double> v) {
  if (!v || !(*v > 0.0)) return 0;
  // 2^64: the first value past the unsigned range.
  if (*v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*v);
}

}  // namespace

std::uint64_t short_stops_of(const boost::json::object& metrics) {
  return to_count(jsonval::num(metrics, "short_stops"));
}

std::uint64_t short_stops_of(const boost::json::value& metrics) {
  return to_count(jsonval::num(&metrics, "short_stops"));
}

EnvEvidence evidence_from(const job::Job& job, std::vector<records::ThrottleReading> readings,
                          std::optional<std::uint64_t> short_stop_requests) {
  EnvEvidence e;
  e.locked_clock_mhz = job.locked_clock_mhz;
  e.pcie_bandwidth_gbps = job.pcie_bandwidth_gbps;
  e.short_stop_requests = short_stop_requests;
  e.throttle_readings = std::move(readings);
  e.cpu_physical_cores = job.cpu_physical_cores;
  e.pcie_new_errors = job.pcie_new_errors;
  e.pcie_min_gen = job.pcie_min_gen;
  e.pcie_min_width = job.pcie_min_width;
  return e;
}

}  // namespace env_validity

/*
 * Joins the job's host facts, carried over without judging them, to what the run observed, so that
 * the warnings can be decided from one value.
 */
#include "env_validity/env_evidence.hpp"

#include <utility>

namespace env_validity {

EnvEvidence evidence_from(const job::Job& job, std::vector<records::ThrottleReading> readings,
                          std::optional<std::uint64_t> short_stop_requests) {
  EnvEvidence e;
  e.locked_clock_mhz = job.locked_clock_mhz;
  e.pcie_bandwidth_gbps = job.pcie_bandwidth_gbps;
  e.short_stop_requests = short_stop_requests;
  // `readings` was taken by value, so moving it saves a second copy.
  e.throttle_readings = std::move(readings);
  e.cpu_physical_cores = job.cpu_physical_cores;
  e.pcie_new_errors = job.pcie_new_errors;
  e.pcie_min_gen = job.pcie_min_gen;
  e.pcie_min_width = job.pcie_min_width;
  return e;
}

}  // namespace env_validity

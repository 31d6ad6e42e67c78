#pragma once
// What the run knows about the fitness of its machine: the host facts from
// the job and what the run itself observed.
#include <cstdint>
#include <optional>
#include <ranges>
#include <vector>

#include "job/job.hpp"
#include "records/throttle_reading.hpp"

namespace env_validity {

struct EnvEvidence {
  std::optional<double> locked_clock_mhz;
  std::optional<double> pcie_bandwidth_gbps;
  // Present exactly when the run has at least one ladder point.
  std::optional<std::uint64_t> short_stop_requests;
  std::vector<records::ThrottleReading> throttle_readings;
  std::optional<std::uint32_t> cpu_physical_cores;
  std::optional<std::uint32_t> pcie_new_errors;
  std::optional<std::uint32_t> pcie_min_gen;
  std::optional<std::uint32_t> pcie_min_width;
};

// The summed short stops of the ladder's points; absent when there are no
// points. Sums wrap.
template <std::ranges::input_range Points>
std::optional<std::uint64_t> short_stop_requests(const Points& points) {
  if (std::ranges::empty(points)) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& point : points) total += point.metrics.short_stops;
  return total;
}

// The evidence from the job's host facts, every throttle reading of the run
// and the short-stop count.
EnvEvidence evidence_from(const job::Job& job, std::vector<records::ThrottleReading> readings,
                          std::optional<std::uint64_t> short_stop_requests);

// Gathered once, when the result record is built. `monitor` is the run's
// sampler monitor (anything with throttle_samples()), taken as a template so
// this module stays below the samplers.
template <class Monitor, std::ranges::input_range Points>
EnvEvidence env_evidence(const job::Job& job, const Monitor& monitor, const Points& points) {
  return evidence_from(job, monitor.throttle_samples(), short_stop_requests(points));
}

}  // namespace env_validity

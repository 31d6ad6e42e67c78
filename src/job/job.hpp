#pragma once
// The job file: one benchmark run's server, model, profile, objective, ladder
// height, GPUs and host facts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/bench_error.hpp"
#include "job/load_block.hpp"
#include "job/raw_job.hpp"
#include "job/workload_block.hpp"
#include "suite/v2/suite.hpp"

namespace job {

// The validated job; never changed after validation.
struct Job {
  std::string base_url;  // no trailing "/"
  std::string model;
  suite::v2::LoadProfile profile = suite::v2::LoadProfile::Balanced;
  std::optional<suite::v2::Objective> objective;
  std::optional<RawPruning> pruning;
  std::uint32_t max_parallel = 4;  // at least 1
  std::vector<std::uint32_t> gpu_ids;
  std::optional<std::string> corpus_dir;
  std::optional<double> locked_clock_mhz;
  std::optional<std::uint32_t> cpu_physical_cores;
  std::optional<std::uint32_t> pcie_new_errors;
  std::optional<std::uint32_t> pcie_min_gen;
  std::optional<std::uint32_t> pcie_min_width;
  std::optional<double> pcie_bandwidth_gbps;
  // Requests offered at a rate instead of the concurrency ladder; absent
  // for the suite's closed-loop run.
  std::optional<Load> load;
  // Prompts that share their prefix; absent for the suite's own prompts.
  std::optional<Workload> workload;
  friend bool operator==(const Job&, const Job&) = default;
};

// Reads the job text (one JSON object) and validates it. Reader faults are
// JobJson errors carrying " at line L column C".
error::Result<Job> parse_json(std::string_view text);

// Validation: suite, profile, objective, base URL, max_parallel, in that order
// (the load and workload blocks, which the raw job does not hold, are parse_json's, last).
error::Result<Job> from_raw(RawJob raw);

}  // namespace job

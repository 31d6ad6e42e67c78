#pragma once
// The "[sweep] " lines a run's progress and verdict show on standard error.
// Pure: each takes what the controller saw and returns the line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "job/job.hpp"
#include "sweep/plan/run_end.hpp"

namespace sweep {

// Concurrency, tokens/s and the latencies a point record carries (median
// TTFT, p99 TPOT); nothing for other lines.
std::optional<std::string> point_line(std::string_view record_line);

// The ladder concurrency of a ladder point record, or nothing.
std::optional<std::uint32_t> ladder_concurrency(std::string_view record_line);

// The rungs a dominated run did not climb: the objective's ladder for the
// job's maxParallel without the ones measured.
std::vector<std::uint32_t> unclimbed_rungs(const job::Job& job,
                                           const std::vector<std::uint32_t>& measured);

struct VerdictFacts {
  std::string recipe;
  RunEnd end;
  std::optional<boost::json::object> result;
  double seconds = 0;
  std::vector<std::uint32_t> unclimbed;  // dominated runs only
};

std::string verdict_line(const VerdictFacts& facts);

// A number with one decimal, or "-" when absent.
std::string one_decimal(std::optional<double> v);

}  // namespace sweep

#pragma once
// Stopping an open-loop run that cannot reach the incumbent's bar. Pure.
#include <optional>
#include <span>

#include "job/job.hpp"
#include "records/prune_verdict.hpp"
#include "records/rate_point.hpp"

namespace rate {

inline constexpr std::string_view max_rate_bar = "max_rate_slo_rps";

// The highest max_rate_slo_rps the run can still reach: for a list of rates,
// the best of its passing rates so far and the rates still to measure; for
// "auto", the lowest failing rate once one has failed (the search stays
// below it). Absent while nothing bounds it.
std::optional<double> max_rate_bound(std::span<const records::RatePoint> points,
                                     const job::Load& load);

// The verdict when the job's bar for max_rate_slo_rps lies beyond the bound
// by more than the margin. Only serving ranks by a rate, so only its bar
// prunes an open-loop run.
std::optional<records::PruneVerdict> rate_pruning_check(const job::Job& job,
                                                        std::span<const records::RatePoint> points);

}  // namespace rate

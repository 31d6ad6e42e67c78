#pragma once
// Stopping a run early once even its most optimistic extrapolation misses
// every bar the controller set.
#include <cstdint>
#include <optional>
#include <span>

#include "job/job.hpp"
#include "ladder/records.hpp"
#include "phases/prune_verdict.hpp"

namespace phases {

// Present when every bar is missed by more than the margin; names the bar
// missed by the widest relative margin.
std::optional<PruneVerdict> pruning_check(const job::Job& job,
                                          std::span<const ladder::LadderPoint> points,
                                          std::uint32_t max_parallel);

}  // namespace phases

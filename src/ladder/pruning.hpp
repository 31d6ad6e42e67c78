#pragma once
// Stopping a run early once even its most optimistic extrapolation misses
// every bar the controller set.
#include <cstdint>
#include <optional>
#include <span>

#include "job/job.hpp"
#include "records/ladder_records.hpp"
#include "records/prune_verdict.hpp"

namespace ladder {

// Present when every bar is missed by more than the margin; names the bar
// missed by the widest relative margin.
std::optional<records::PruneVerdict> pruning_check(const job::Job& job,
                                                   std::span<const records::LadderPoint> points,
                                                   std::uint32_t max_parallel);

}  // namespace ladder

#pragma once
// The climb up the concurrency ladder in progressive order, apart from how a
// point is measured, so that it runs over the network in a run and over a
// table in tests.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>

#include "error/bench_error.hpp"
#include "job/job.hpp"
#include "phases/ladder_state.hpp"
#include "records/ladder_records.hpp"
#include "records/prune_verdict.hpp"

namespace phases {

// Measures one rung (never a bisection point).
using MeasureRung = std::function<boost::asio::awaitable<records::LadderPoint>(
    std::uint32_t concurrency, std::uint32_t prompts)>;
// Told of every rung that completed a request, before the climb judges it.
using RungMeasured = std::function<void(const records::LadderPoint&)>;

// The failure of a run whose engine answered nothing at the first point.
error::BenchError first_point_failed();

// How the climb ended: with the ladder done, or dominated by the job's bars.
struct ClimbEnd {
  std::optional<records::PruneVerdict> dominated;
};

// Measures c = 1 and the top, then, for objectives that climb the full
// ladder, the rungs between until throughput reaches the top's (plateau).
// Adds points, failed points and the reason for stopping early to `state`.
// A first rung that completes nothing ends the run with an error.
boost::asio::awaitable<error::Result<ClimbEnd>> climb_ladder(const job::Job& job,
                                                             LadderState& state,
                                                             const MeasureRung& measure,
                                                             const RungMeasured& on_measured);

}  // namespace phases

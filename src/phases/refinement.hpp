#pragma once
// After the ladder: bisection toward the highest concurrency meeting the
// latency objective, then repeats of the decisive point.
#include <boost/asio/awaitable.hpp>

#include "phases/ladder_state.hpp"
#include "phases/run_context.hpp"

namespace phases {

boost::asio::awaitable<void> run_bisection(const RunContext& ctx, LadderState& state);
boost::asio::awaitable<void> run_repeats(const RunContext& ctx, LadderState& state);

}  // namespace phases

#pragma once
// The open-loop run after the probe: a ladder of rates, listed or searched,
// the decisive rate repeated, the KV capacity, and the result.
#include <boost/asio/awaitable.hpp>
#include <optional>

#include "error/bench_error.hpp"
#include "phases/run_context.hpp"
#include "records/probe_report.hpp"

namespace phases {

boost::asio::awaitable<error::Result<void>> run_rate_ladder(
    const RunContext& ctx, const std::optional<records::ProbeReport>& probe);

}  // namespace phases

#pragma once
// Early stops: a probe too slow for its profile, and the best value an
// objective can still reach from the points measured so far.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "records/ladder_records.hpp"
#include "records/probe_report.hpp"
#include "suite/v2/suite.hpp"

namespace ladder {

// The reason the probe disqualifies the recipe, if it does.
std::optional<std::string> check_disqualification(suite::v2::LoadProfile profile,
                                                  const std::optional<records::ProbeReport>& probe);

// Optimistic value of the objective's bar metric; absent while the points do
// not yet allow one.
std::optional<double> optimistic_bound(suite::v2::Objective objective,
                                       std::span<const records::LadderPoint> points,
                                       std::uint32_t max_parallel);

// Shortest round-trip plain decimal form, without a fractional part when
// whole ("10000", "0.5"); used for numbers inside messages.
std::string message_number(double x);

}  // namespace ladder

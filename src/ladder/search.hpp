#pragma once
// Sizing of points and where the search goes next.
#include <cstdint>
#include <optional>
#include <span>

#include "records/ladder_records.hpp"
#include "records/probe_report.hpp"
#include "suite/v2/suite.hpp"

namespace ladder {

// Seconds one request is expected to take, from the probe; 10 s without one.
double estimate_request_seconds(suite::v2::LoadProfile profile,
                                const std::optional<records::ProbeReport>& probe);

// Prompts that keep c streams busy for about `target_seconds`, between the
// point's floor and the cap; never 0.
std::uint64_t prompts_for_point(std::uint32_t concurrency, std::optional<std::uint32_t> cap,
                                double request_seconds, double target_seconds);

// Midpoint between the highest passing and the lowest failing concurrency
// above it; absent once the gap is closed or the midpoint was measured.
std::optional<std::uint32_t> next_bisection_concurrency(
    std::span<const records::SloPoint> slo_points);

// The concurrency whose measurement is repeated for the objective.
std::optional<std::uint32_t> repeat_concurrency(std::optional<suite::v2::Objective> objective,
                                                std::span<const records::LadderPoint> points,
                                                std::optional<std::uint32_t> c_slo_max);

}  // namespace ladder

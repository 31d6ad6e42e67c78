#pragma once
// Condensing the measured ladder into the figures the result reports.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "records/ladder_records.hpp"

namespace ladder {

// Error rates per point and completed-over-attempted for the whole run.
records::CompletionRates compute_solidity(std::span<const records::LadderPoint> points,
                                          std::span<const records::FailedPoint> failed);

// One verdict per point, in order.
std::vector<records::SloPoint> slo_points(std::span<const records::LadderPoint> points);

// Highest concurrency meeting the latency objective; 0 when every verdict
// fails, absent when no point allows a verdict.
std::optional<std::uint32_t> compute_c_slo_max(std::span<const records::LadderPoint> points);

// Sample standard deviation over mean, rounded to 4 decimals; absent with
// fewer than two finite values or a zero mean.
std::optional<double> coefficient_of_variation(const std::optional<std::vector<double>>& values);

records::LadderSummary summarize_ladder(std::span<const records::LadderPoint> points,
                                        const records::RunMeasures& measures,
                                        std::optional<double> vram_peak_gb);

}  // namespace ladder

#pragma once
// The one result record that ends every run reaching a verdict.
#include <optional>
#include <span>
#include <string_view>

#include "phases/run_context.hpp"
#include "records/ladder_records.hpp"
#include "records/probe_report.hpp"
#include "records/prune_verdict.hpp"
#include "records/rate_point.hpp"

namespace phases {

inline constexpr std::string_view status_ok = "ok";
inline constexpr std::string_view status_disqualified = "disqualified";
inline constexpr std::string_view status_dominated = "dominated";

void emit_result(const RunContext& ctx, const std::optional<records::ProbeReport>& probe,
                 std::span<const records::LadderPoint> points, const records::RunMeasures& measures,
                 std::optional<std::string_view> truncated, std::string_view status,
                 std::optional<std::string_view> disqualified_reason);

// The result of a dominated run: status and truncation "dominated", the verdict
// in the blob and the columns.
void emit_dominated(const RunContext& ctx, const std::optional<records::ProbeReport>& probe,
                    std::span<const records::LadderPoint> points,
                    const records::RunMeasures& measures, const records::PruneVerdict& verdict);

// The result of an open-loop run: `status` ok or dominated (with `verdict`).
void emit_rate_result(const RunContext& ctx, const std::optional<records::ProbeReport>& probe,
                      std::span<const records::RatePoint> points,
                      const records::RunMeasures& measures,
                      std::optional<std::string_view> truncated, std::string_view status,
                      const std::optional<records::PruneVerdict>& verdict);

}  // namespace phases

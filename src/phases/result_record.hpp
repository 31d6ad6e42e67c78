#pragma once
// The one result record that ends every run reaching a verdict.
#include <optional>
#include <span>
#include <string_view>

#include "generator/probe_report.hpp"
#include "ladder/records.hpp"
#include "phases/prune_verdict.hpp"
#include "phases/run_context.hpp"

namespace phases {

inline constexpr std::string_view status_ok = "ok";
inline constexpr std::string_view status_disqualified = "disqualified";
inline constexpr std::string_view status_dominated = "dominated";

void emit_result(const RunContext& ctx, const std::optional<generator::ProbeReport>& probe,
                 std::span<const ladder::LadderPoint> points, const ladder::V4Measures& measures,
                 std::optional<std::string_view> truncated, std::string_view status,
                 std::optional<std::string_view> disqualified_reason);

// The result of a dominated run: status and truncation "dominated", the verdict
// in the blob and the columns.
void emit_dominated(const RunContext& ctx, const std::optional<generator::ProbeReport>& probe,
                    std::span<const ladder::LadderPoint> points, const ladder::V4Measures& measures,
                    const PruneVerdict& verdict);

}  // namespace phases

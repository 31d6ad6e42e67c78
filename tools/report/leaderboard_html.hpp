#pragma once
// The leaderboard as one self-contained HTML page: per table its rows, a
// Pareto chart of throughput against p99 TTFT and, where power is known,
// tokens per watt.
#include <string>
#include <vector>

#include "report/leaderboard.hpp"

namespace report {

std::string leaderboard_html(const std::vector<LeaderTable>& tables);

}  // namespace report

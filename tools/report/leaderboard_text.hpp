#pragma once
// The leaderboard as terminal text, and the texts around its tables that the
// HTML page shares.
#include <string>
#include <vector>

#include "report/leaderboard.hpp"

namespace report {

// The heading line of a table.
std::string table_heading(const LeaderTable& table);
// How the rank groups were made, for the line under a table.
std::string noise_rule_text();

std::string leaderboard_text(const std::vector<LeaderTable>& tables);

}  // namespace report

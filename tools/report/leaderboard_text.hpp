#pragma once
// The leaderboard as terminal text and as CSV, and the cell texts the HTML
// page shares with them.
#include <string>
#include <vector>

#include "report/leaderboard.hpp"

namespace report {

// "1", "1=" when the rank group holds several runs, "-" when not ranked.
std::string rank_text(const LeaderRow& row);
// "ok", "dominated", "disqualified: <reason>", "no result record".
std::string status_text(const LeaderEntry& entry);
// cv_primary as a band, "±8.79%", or "-".
std::string band_text(const LeaderEntry& entry);
// The heading line of a table.
std::string table_heading(const LeaderTable& table);
// How the rank groups were made, for the line under a table.
std::string noise_rule_text();

std::string leaderboard_text(const std::vector<LeaderTable>& tables);

// One row per run, every table's runs one after another, under one header;
// numbers at full precision, text quoted as RFC 4180 asks.
std::string leaderboard_csv(const std::vector<LeaderTable>& tables);

}  // namespace report

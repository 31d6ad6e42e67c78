#pragma once
// The leaderboard as CSV: one row per run, every table's runs one after
// another, under one header; numbers at full precision, text quoted as
// RFC 4180 asks.
#include <string>
#include <vector>

#include "report/leaderboard.hpp"

namespace report {

std::string leaderboard_csv(const std::vector<LeaderTable>& tables);

// A field of text: quoted when it holds a separator, quote or line break.
// Text a spreadsheet would take for a formula gets a leading apostrophe.
std::string csv_field(std::string text);

}  // namespace report

#pragma once
// The leaderboard of a sweep store: every finished run of the store (or of
// one sweep in it), named by recipe and params, read from the records and
// the standard error and figures the sweep controller kept. A dominated run names the
// run it lost to; caveats and flawed headlines are the leaderboard's own.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/leaderboard.hpp"
#include "report/run_model.hpp"
#include "sweep/store/store.hpp"

namespace report {

// Whether the command line reads a sweep store (--store FILE).
bool names_store(std::span<const std::string_view> args);

// morvane-report --store FILE [--sweep NAME] [--csv FILE] [--html FILE]:
// the leaderboard as text on standard output, CSV and HTML when asked.
// Returns the exit status.
int run_store_leaderboard(std::span<const std::string_view> args);

// One leaderboard entry per finished row; `records` are each row's lines,
// `figures` its figure lines (a row past their end has none).
std::vector<LeaderEntry> store_entries(const std::vector<sweep::RunRow>& rows,
                                       const std::vector<std::vector<std::string>>& records,
                                       const std::vector<std::vector<std::string>>& figures = {});

}  // namespace report

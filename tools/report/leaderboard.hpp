#pragma once
// Many runs ranked against each other. Runs are ranked only inside a table of
// one bench_version and one objective, rate runs apart from closed-loop ones
// (their versions already differ), by the objective's bar metric in its
// direction; runs whose gap to the first of a rank group is inside their
// combined noise share that group's rank. A run whose headline is flawed (its
// engine stopped answering under it) ranks after every clean run.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/figures.hpp"
#include "report/run_model.hpp"

namespace report {

// One run as a leaderboard row shows it.
struct LeaderEntry {
  std::string name;    // the run's file name
  std::string status;  // "ok", "disqualified", "dominated"; "" without a result record
  std::optional<std::string> reason;  // why it was disqualified
  std::string bench_version;
  std::string objective;      // "" when the run names none
  bool rate = false;          // an open-loop run at offered rates
  std::optional<double> bar;  // the objective's bar metric
  std::optional<double> cv;   // |cv_primary|
  std::optional<double> c_slo_max;
  std::optional<double> tokens_per_sec_multi;
  std::optional<double> ttft_p99_ms;
  std::optional<double> avg_power_w;
  std::optional<double> tps_per_watt;
  std::optional<double> max_rate_slo_rps;  // rate runs only
  std::optional<double> saturation_rps;    // rate runs only
  std::vector<std::string> env_warnings;
  std::vector<std::string> caveats;  // run_caveats
  std::optional<std::string> flaw;   // an ok run's flawed headline (sweep::headline_flaw)
};

// `stderr_text` is the run's standard error, "" when it was not kept;
// `figures` its figures, none when the harness wrote none.
LeaderEntry leader_entry(std::string name, const RunModel& run, std::string_view stderr_text = {},
                         const RunFigures& figures = {});

struct LeaderRow {
  LeaderEntry entry;
  std::optional<std::size_t> rank;  // shared inside a rank group; absent: not ranked
  bool shares_rank = false;         // the rank group holds more than this run
};

struct LeaderTable {
  std::string bench_version;
  std::string objective;   // "" for runs without one: listed, never ranked
  bool rate = false;       // a table of open-loop rate runs
  std::string bar_metric;  // "" when the objective is unknown
  bool higher_is_better = true;
  std::vector<LeaderRow> rows;  // ranked rows best first, then the unranked in input order
};

// Whether some rank group of the table holds more than one run.
bool shares_a_rank(const LeaderTable& table);

// The tables, the one with the most runs first. Runs without a result record
// get a table of their own (empty bench_version).
std::vector<LeaderTable> build_leaderboard(const std::vector<LeaderEntry>& entries);

// The noise two runs' difference is judged against: their cv_primary values
// added in quadrature (a missing cv counts as 0).
double combined_noise(std::optional<double> cv_a, std::optional<double> cv_b);

// Whether `other` is within the combined noise of `first`, relative to
// `first`'s value: |other - first| / |first| <= combined_noise.
bool within_noise(const LeaderEntry& first, const LeaderEntry& other);

// Ranked at all: status ok with a finite bar value. Disqualified and
// dominated runs are listed below the ranked ones.
bool rankable(const LeaderEntry& e);

// The ranked rows of one table: ok runs with a bar value, best first, in
// contiguous rank groups (competition ranking: 1, 1, 3); the flawed ones
// after all the clean ones, ranked the same way among themselves.
std::vector<LeaderRow> rank_entries(std::vector<LeaderEntry> entries, bool higher_is_better);

}  // namespace report

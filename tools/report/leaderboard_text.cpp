/*
 * Renders the tables for a terminal, separated by blank lines, and supplies the heading and
 * noise-rule wording.
 */
#include "report/leaderboard_text.hpp"

#include "report/cell_table.hpp"
#include "report/leaderboard_columns.hpp"
#include "report/text_format.hpp"

namespace report {

// The tests run from least known to most: no bench_version, no objective, an unknown objective,
// then a ranked table. Each early return relies on the ones before it.
std::string table_heading(const LeaderTable& t) {
  if (t.bench_version.empty()) return "runs without a result record (not ranked)";
  std::string out = "bench_version " + t.bench_version + ", objective ";
  if (t.objective.empty()) return out + "none (not ranked)" + (t.rate ? ", rate runs" : "");
  out += t.objective;
  if (t.rate) out += ", rate runs";
  if (t.bar_metric.empty()) return out + " (unknown objective, not ranked)";
  return out + ": ranked by " + t.bar_metric + ", " + (t.higher_is_better ? "higher" : "lower") +
         " is better";
}

// With cvs 0.03 and 0.04 the limit is 0.05: against a first run at 100, 96 shares its rank and 94
// does not.
std::string noise_rule_text() {
  return "runs marked \"=\" share a rank: each is within the combined noise of its group's "
         "first run, |x - first| / |first| <= sqrt(cv_first^2 + cv_x^2) (cv_primary; a missing "
         "one counts as 0)";
}

// Warning lines cover unranked rows too, and runs without codes add none.
std::string leaderboard_text(const std::vector<LeaderTable>& tables) {
  std::string out;
  for (const auto& t : tables) {
    if (!out.empty()) out += "\n";
    out += plain(table_heading(t)) + "\n";
    out += text_table(leader_cells(t, true));
    if (shares_a_rank(t)) out += "  " + noise_rule_text() + "\n";
    // The brief env column only marks a run; its codes follow here.
    for (const auto& r : t.rows)
      if (const auto codes = warnings_text(r.entry); !codes.empty())
        out += "  ! environment warnings: " + plain(r.entry.name) + ": " + plain(codes) + "\n";
  }
  return out;
}

}  // namespace report

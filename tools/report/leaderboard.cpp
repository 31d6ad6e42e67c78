#include "report/leaderboard.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "report/columns.hpp"
#include "report/rate_run.hpp"
#include "report/run_caveats.hpp"
#include "report/run_facts.hpp"
#include "suite/v2/suite.hpp"
#include "sweep/plan/headline_flaw.hpp"

namespace report {

namespace {

// The harness's word that the headline point is where the engine stopped
// answering: from the run's figures, or its standard error when it kept none.
std::optional<sweep::HeadlineStop> headline_stop(const RunFigures& figures,
                                                 std::string_view stderr_text) {
  if (!figures.any()) return sweep::headline_stop({}, stderr_text);
  for (const auto& c : figures.caveats)
    if (c.name == "headline_from_stopped_engine" && c.concurrency && c.failed && c.sent &&
        *c.sent > 0)
      return sweep::HeadlineStop{static_cast<double>(*c.concurrency), *c.failed, *c.sent};
  return std::nullopt;
}

}  // namespace

LeaderEntry leader_entry(std::string name, const RunModel& run, std::string_view stderr_text,
                         const RunFigures& figures) {
  LeaderEntry e;
  e.name = std::move(name);
  const auto facts = run_facts(run);
  if (!run.result) return e;
  const auto& cols = run.result->columns;
  e.status = facts.status;
  e.reason = facts.disqualified_reason;
  e.bench_version = facts.bench_version;
  e.objective = facts.objective;
  e.rate = facts.rate;
  e.env_warnings = facts.env_warnings;
  e.caveats = run_caveats(figures, stderr_text, run);
  if (e.status == "ok")
    e.flaw = sweep::headline_flaw(run.result->metrics, headline_stop(figures, stderr_text));
  if (const auto cv = column_number(cols, "cv_primary")) e.cv = std::fabs(*cv);
  e.c_slo_max = column_number(cols, "c_slo_max");
  e.tokens_per_sec_multi = column_number(cols, "tokens_per_sec_multi");
  e.ttft_p99_ms = column_number(cols, "ttft_p99_ms");
  e.avg_power_w = column_number(cols, "avg_power_w");
  if (e.tokens_per_sec_multi && e.avg_power_w && *e.avg_power_w > 0)
    e.tps_per_watt = *e.tokens_per_sec_multi / *e.avg_power_w;
  if (e.rate) {
    e.max_rate_slo_rps = column_number(cols, "max_rate_slo_rps");
    e.saturation_rps = column_number(cols, "saturation_rps");
  }
  if (const auto objective = suite::v2::parse_objective(e.objective))
    e.bar = suite::v2::per_watt(*objective) ? e.tps_per_watt
                                            : column_number(cols, bar_metric(*objective, e.rate));
  return e;
}

double combined_noise(std::optional<double> cv_a, std::optional<double> cv_b) {
  const double a = cv_a.value_or(0);
  const double b = cv_b.value_or(0);
  return std::sqrt(a * a + b * b);
}

bool within_noise(const LeaderEntry& first, const LeaderEntry& other) {
  if (!first.bar || !other.bar) return false;
  const double gap = std::fabs(*other.bar - *first.bar);
  if (gap == 0) return true;
  if (*first.bar == 0) return false;
  return gap / std::fabs(*first.bar) <= combined_noise(first.cv, other.cv);
}

bool rankable(const LeaderEntry& e) { return e.status == "ok" && e.bar && std::isfinite(*e.bar); }

std::vector<LeaderRow> rank_entries(std::vector<LeaderEntry> entries, bool higher_is_better) {
  std::erase_if(entries, [](const LeaderEntry& e) { return !rankable(e); });
  std::stable_sort(entries.begin(), entries.end(), [&](const LeaderEntry& a, const LeaderEntry& b) {
    // A flawed run's figure may beat every clean one (a dying engine's last
    // fast requests); it is not compared with them.
    if (a.flaw.has_value() != b.flaw.has_value()) return !a.flaw;
    return higher_is_better ? *a.bar > *b.bar : *a.bar < *b.bar;
  });
  std::vector<LeaderRow> rows;
  std::size_t first = 0;  // index of the current group's first run
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool same_kind = i > 0 && entries[first].flaw.has_value() == entries[i].flaw.has_value();
    if (i > 0 && !(same_kind && within_noise(entries[first], entries[i]))) first = i;
    rows.push_back({entries[i], first + 1, false});
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool with_prev = i > 0 && rows[i - 1].rank == rows[i].rank;
    const bool with_next = i + 1 < rows.size() && rows[i + 1].rank == rows[i].rank;
    rows[i].shares_rank = with_prev || with_next;
  }
  return rows;
}

bool shares_a_rank(const LeaderTable& t) {
  return std::any_of(t.rows.begin(), t.rows.end(),
                     [](const LeaderRow& r) { return r.shares_rank; });
}

std::vector<LeaderTable> build_leaderboard(const std::vector<LeaderEntry>& entries) {
  // bench_version, objective and whether the runs are rate runs: the
  // versions of rate runs name their load, and a run whose version did not
  // is still never ranked against closed-loop runs by another bar metric.
  using Key = std::tuple<std::string, std::string, bool>;
  std::vector<Key> keys;
  std::map<Key, std::vector<std::size_t>> members;  // indices into entries
  const auto add = [&](const Key& key, std::size_t i) {
    if (!members.contains(key)) keys.push_back(key);
    members[key].push_back(i);
  };
  const auto names_objective = [](const LeaderEntry& e) {
    return !e.objective.empty() || e.bench_version.empty();
  };
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (names_objective(entries[i]))
      add({entries[i].bench_version, entries[i].objective, entries[i].rate}, i);
  // A disqualified run names no objective (its recipe never got that far):
  // it joins the first table of its bench_version.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (names_objective(entries[i])) continue;
    const auto& version = entries[i].bench_version;
    const bool rate = entries[i].rate;
    const auto home = std::find_if(keys.begin(), keys.end(), [&](const Key& k) {
      return std::get<0>(k) == version && std::get<2>(k) == rate;
    });
    add(home != keys.end() ? *home : Key{version, "", rate}, i);
  }

  std::vector<LeaderTable> tables;
  for (const auto& key : keys) {
    auto indices = members[key];
    std::sort(indices.begin(), indices.end());  // input order inside a table
    LeaderTable t;
    std::tie(t.bench_version, t.objective, t.rate) = key;
    std::vector<LeaderEntry> ranked;
    std::vector<LeaderEntry> unranked;
    const auto objective = suite::v2::parse_objective(t.objective);
    for (auto i : indices)
      (objective && rankable(entries[i]) ? ranked : unranked).push_back(entries[i]);
    if (objective) {
      t.bar_metric = std::string(bar_metric(*objective, t.rate));
      t.higher_is_better = suite::v2::higher_is_better(*objective);
      t.rows = rank_entries(std::move(ranked), t.higher_is_better);
    }
    for (auto& e : unranked) t.rows.push_back({std::move(e), std::nullopt, false});
    tables.push_back(std::move(t));
  }
  std::stable_sort(tables.begin(), tables.end(), [](const LeaderTable& a, const LeaderTable& b) {
    // Runs without a result last, whatever their number.
    if (a.bench_version.empty() != b.bench_version.empty()) return b.bench_version.empty();
    return a.rows.size() > b.rows.size();
  });
  return tables;
}

}  // namespace report

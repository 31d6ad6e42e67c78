/*
 * Merges two accounts of the same run into one list of rows: the point records streamed during it
 * and the ladder entries of its final result. Records are walked in order and paired with entries
 * by concurrency and prompt count, an entry giving the fuller row. Records without a partner
 * become short rows, entries without one are filled in at their place, and failed points go in
 * last, since their position depends on the rows already there.
 */
#include "report/point_rows.hpp"

#include <algorithm>

#include "jsonval/numeric.hpp"
#include "ladder/point.hpp"
#include "report/json_members.hpp"
#include "report/point_goodput.hpp"

namespace report {
namespace {

namespace json = boost::json;

// A ladder entry of the result, reduced to what matching and a row need.
struct LadderEntry {
  std::uint32_t concurrency;
  std::uint32_t num_prompts;
  bool bisection;
  // Points into the RunModel, which must outlive the entries.
  const json::object* result;  // may be null when the entry holds no object
  std::optional<double> avg_power_w;
};

// Gives an empty list while there is no result or it has no ladder. Entries that are no object, or
// lack either number, are skipped because they could not be matched to a record.
std::vector<LadderEntry> ladder_entries(const RunModel& run) {
  std::vector<LadderEntry> out;
  if (!run.result) return out;
  const auto* ladder = array_member(run.result->metrics, "ladder");
  if (ladder == nullptr) return out;
  for (const auto& v : *ladder) {
    const auto* entry = v.if_object();
    if (entry == nullptr) continue;
    const auto c = u32_member(*entry, "concurrency");
    const auto n = u32_member(*entry, "num_prompts");
    if (!c || !n) continue;
    const auto* power = entry->if_contains("power");
    out.push_back({*c, *n, flag_member(*entry, "bisection"), object_member(*entry, "result"),
                   jsonval::num(power, "avg_w")});
  }
  return out;
}

// Keeps the two fields in step: goodput_short separates a point that was judged and ruled out from
// one whose goodput was never judged.
void set_goodput(PointRow& row, const ladder::GoodputFacts& facts) {
  row.goodput_rps = ladder::counted_goodput(facts);
  row.goodput_short = ladder::goodput_measured(facts) && !ladder::goodput_eligible(facts);
}

PointRow row_from_entry(std::string phase, const LadderEntry& e) {
  PointRow row;
  row.phase = std::move(phase);
  row.concurrency = e.concurrency;
  row.num_prompts = e.num_prompts;
  row.full_metrics = true;
  const auto* m = e.result;
  row.completed = m ? jsonval::num(*m, "completed") : std::nullopt;
  row.output_throughput = m ? jsonval::num(*m, "output_throughput") : std::nullopt;
  row.ttft_p50_ms = m ? jsonval::num(*m, "median_ttft_ms") : std::nullopt;
  row.ttft_p99_ms = m ? jsonval::num(*m, "p99_ttft_ms") : std::nullopt;
  row.tpot_p50_ms = m ? jsonval::num(*m, "median_tpot_ms") : std::nullopt;
  row.tpot_p99_ms = m ? jsonval::num(*m, "p99_tpot_ms") : std::nullopt;
  // An entry without a result object is judged on an empty one, so its row still appears, with its
  // latency and throughput cells unset.
  const auto goodput = entry_goodput_facts(e.concurrency, e.num_prompts, m ? *m : json::object());
  set_goodput(row, goodput);
  row.good = goodput.good;
  row.avg_power_w = e.avg_power_w;
  row.slo_holds =
      m ? ladder::slo_holds(jsonval::num(*m, "p99_ttft_ms"), jsonval::num(*m, "p99_tpot_ms"))
        : std::nullopt;
  return row;
}

// Fills only what the short summary offers. TTFT p99, TPOT p50 and the p99 verdict stay unset, and
// so does good, because the count used for goodput here is only an upper bound.
PointRow row_from_record(const PointRecord& p) {
  const auto& s = p.summary;
  PointRow row;
  row.phase = p.phase;
  row.concurrency = p.concurrency;
  row.num_prompts = p.num_prompts;
  row.completed = jsonval::num(s, "completed");
  row.output_throughput = jsonval::num(s, "output_throughput");
  row.ttft_p50_ms = jsonval::num(s, "median_ttft_ms");
  row.tpot_p99_ms = jsonval::num(s, "p99_tpot_ms");
  set_goodput(row, summary_goodput_facts(p.concurrency, p.num_prompts, s));
  row.avg_power_w = jsonval::num(s, "avg_power_w");
  row.prefix = prefix_cells(s);
  return row;
}

std::string entry_phase(const LadderEntry& e) { return e.bisection ? "bisection" : "ladder"; }

// A failed ladder point ends the ladder and a failed bisection point ends the
// bisection, so each goes after the last row of its own phase.
void insert_failed(std::vector<PointRow>& rows, const RunModel& run) {
  // Dereferences the result, so the caller must have checked that there is one.
  const auto* failed = array_member(run.result->metrics, "failed_points");
  if (failed == nullptr) return;
  for (const auto& v : *failed) {
    const auto* f = v.if_object();
    if (f == nullptr) continue;
    const auto c = u32_member(*f, "concurrency");
    const auto n = u32_member(*f, "num_prompts");
    if (!c || !n) continue;
    const bool bisection = flag_member(*f, "bisection");
    PointRow row;
    row.phase = bisection ? "bisection" : "ladder";
    row.concurrency = *c;
    row.num_prompts = *n;
    row.failed = true;
    row.full_metrics = true;
    row.completed = 0.0;
    // Nothing completed, so nothing was good: the run counts such a point's
    // goodput as 0 when it was measured at a concurrency and size that count.
    set_goodput(row, {.concurrency = *c, .num_prompts = *n, .good = 0, .request_goodput = 0.0});
    // A ladder failure goes before the first row of another phase, a bisection failure before the
    // first repeat. With rows ladder, ladder, bisection, repeat, a failed ladder point lands
    // third. A second failure of that phase then lands after the first, as the search passes over
    // the row just inserted, so their order is kept.
    const auto later = std::find_if(rows.begin(), rows.end(), [&](const PointRow& r) {
      return bisection ? r.phase == "repeat" : r.phase != "ladder";
    });
    rows.insert(later, std::move(row));
  }
}

}  // namespace

std::vector<PointRow> point_rows(const RunModel& run) {
  const auto entries = ladder_entries(run);
  std::vector<PointRow> rows;
  std::size_t next = 0;  // first ladder entry not yet matched
  for (const auto& p : run.points) {
    // A repeat runs at a concurrency and size that may equal a ladder entry's; matching it would
    // use up that entry and show its metrics as the repeat's.
    if (p.phase != "repeat") {
      // The search starts after the last match, so each entry is used at most once and rows stay
      // in entry order. With entries at concurrency 1, 2, 4 and records for 1 and 4, the second
      // search starts at 2, matches 4, and the loop below first adds the row for 2.
      const auto match =
          std::find_if(entries.begin() + static_cast<std::ptrdiff_t>(next), entries.end(),
                       [&](const LadderEntry& e) {
                         return e.concurrency == p.concurrency && e.num_prompts == p.num_prompts;
                       });
      if (match != entries.end()) {
        // Entries passed over had their point records lost from the stream.
        for (auto it = entries.begin() + static_cast<std::ptrdiff_t>(next); it != match; ++it)
          rows.push_back(row_from_entry(entry_phase(*it), *it));
        rows.push_back(row_from_entry(p.phase, *match));
        rows.back().prefix = prefix_cells(p.summary);
        next = static_cast<std::size_t>(match - entries.begin()) + 1;
        continue;
      }
    }
    // Reached by repeats, by every point while the result is not in, and by points the ladder does
    // not hold.
    rows.push_back(row_from_record(p));
  }
  // Entries after the last match have no point record either, so their rows come from the result
  // alone.
  for (auto it = entries.begin() + static_cast<std::ptrdiff_t>(next); it != entries.end(); ++it)
    rows.push_back(row_from_entry(entry_phase(*it), *it));
  if (run.result) insert_failed(rows, run);
  return rows;
}

}  // namespace report

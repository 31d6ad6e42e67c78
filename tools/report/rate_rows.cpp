/*
 * Builds the rows by walking two lists side by side: the run's point records and the entries of
 * the result's blob. rate_entries reduces the blob to what same_point compares, rate_rows merges
 * that with the records, and row_from_entry or row_from_record fills each row. The merge relies on
 * both lists being in measurement order, because its cursor only moves forward. Entries point into
 * the run's metrics, so the run must stay alive and unchanged while they are in use.
 */
#include "report/rate_rows.hpp"

#include <algorithm>

#include "jsonval/numeric.hpp"
#include "ladder/point.hpp"
#include "report/json_members.hpp"

namespace report {
namespace {

namespace json = boost::json;

// A missing key and a value that is not a bool both give an absent result, so "not recorded" stays
// distinct from false.
std::optional<bool> bool_member(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

// A repeat keeps its own phase even when its bisection flag is set; other flagged points become
// "bisection".
std::string row_phase(std::string_view phase, bool bisection) {
  return bisection && phase != "repeat" ? "bisection" : std::string(phase);
}

// An entry of the blob's "rate_points", with what matching needs.
struct RateEntry {
  const json::object* entry;
  std::string phase;  // as recorded: "rate" or "repeat"; "trace" for a trace's point
  std::optional<double> offered_rps;
  std::uint32_t num_prompts;
};

std::vector<RateEntry> rate_entries(const RunModel& run) {
  std::vector<RateEntry> out;
  if (!run.result) return out;
  const auto* points = array_member(run.result->metrics, "rate_points");
  if (points == nullptr) return out;
  // A replayed trace's one point is recorded as a rate point in the blob and
  // as phase "trace" in its point record.
  const bool trace = object_member(run.result->metrics, "trace") != nullptr;
  for (const auto& v : *points) {
    const auto* e = v.if_object();
    if (e == nullptr) continue;
    auto phase = text_member(*e, "phase").value_or("rate");
    // Without this rename same_point would not pair the entry with its "trace" record, and the one
    // point would appear as two rows.
    if (trace && phase == "rate") phase = "trace";
    out.push_back({e, std::move(phase), jsonval::num(*e, "offered_rps"),
                   u32_member(*e, "num_prompts").value_or(0)});
  }
  return out;
}

RateRow row_from_entry(const RateEntry& re) {
  const auto& e = *re.entry;
  RateRow row;
  row.phase = row_phase(re.phase, flag_member(e, "bisection"));
  row.offered_rps = re.offered_rps;
  row.achieved_rps = jsonval::num(e, "achieved_rps");
  row.peak_in_flight = u32_member(e, "peak_in_flight").value_or(0);
  row.num_prompts = re.num_prompts;
  row.full_metrics = true;
  if (const auto* m = object_member(e, "result")) {
    row.completed = jsonval::num(*m, "completed");
    row.output_throughput = jsonval::num(*m, "output_throughput");
    row.ttft_p50_ms = jsonval::num(*m, "median_ttft_ms");
    row.ttft_p99_ms = jsonval::num(*m, "p99_ttft_ms");
    row.tpot_p99_ms = jsonval::num(*m, "p99_tpot_ms");
  }
  const auto* lag = e.if_contains("send_lag_ms");
  row.send_lag_p50_ms = jsonval::num(lag, "p50");
  row.send_lag_p99_ms = jsonval::num(lag, "p99");
  row.send_lag_max_ms = jsonval::num(lag, "max");
  row.waited = jsonval::num(e, "waited");
  row.client_bound = bool_member(e, "client_bound");
  // The p99s decide only when the key is missing. A key that is present but not a bool leaves the
  // verdict absent.
  row.slo_holds = e.contains("slo_holds") ? bool_member(e, "slo_holds")
                                          : ladder::slo_holds(row.ttft_p99_ms, row.tpot_p99_ms);
  row.avg_power_w = jsonval::num(e.if_contains("power"), "avg_w");
  return row;
}

RateRow row_from_record(const PointRecord& p) {
  const auto& s = p.summary;
  RateRow row;
  row.phase = row_phase(p.phase, flag_member(s, "bisection"));
  row.offered_rps = p.offered_rps;
  row.achieved_rps = jsonval::num(s, "achieved_rps");
  // The point record has no separate peak, so its concurrency field supplies the figure.
  row.peak_in_flight = p.concurrency;
  row.num_prompts = p.num_prompts;
  row.completed = jsonval::num(s, "completed");
  row.output_throughput = jsonval::num(s, "output_throughput");
  row.ttft_p50_ms = jsonval::num(s, "median_ttft_ms");
  row.ttft_p99_ms = jsonval::num(s, "p99_ttft_ms");
  row.tpot_p99_ms = jsonval::num(s, "p99_tpot_ms");
  row.send_lag_p50_ms = jsonval::num(s, "send_lag_p50_ms");
  row.send_lag_p99_ms = jsonval::num(s, "send_lag_p99_ms");
  row.send_lag_max_ms = jsonval::num(s, "send_lag_max_ms");
  row.waited = jsonval::num(s, "waited");
  row.client_bound = bool_member(s, "client_bound");
  // The summary has both p99s, so the verdict need not wait for the result.
  row.slo_holds = ladder::slo_holds(row.ttft_p99_ms, row.tpot_p99_ms);
  row.avg_power_w = jsonval::num(s, "avg_power_w");
  row.prefix = prefix_cells(s);
  return row;
}

// Rates are compared exactly, with no tolerance, and two absent rates count as equal.
bool same_point(const RateEntry& e, const PointRecord& p) {
  return e.phase == p.phase && e.offered_rps == p.offered_rps && e.num_prompts == p.num_prompts;
}

}  // namespace

std::vector<RateRow> rate_rows(const RunModel& run) {
  const auto entries = rate_entries(run);
  std::vector<RateRow> rows;
  auto next = entries.begin();  // first entry not yet matched
  for (const auto& p : run.points) {
    // The search starts at the cursor, so repeated identical points pair off in order. With
    // entries A, B, C and records A, C, record C matches entry C, and B is emitted before it.
    const auto match =
        std::find_if(next, entries.end(), [&](const RateEntry& e) { return same_point(e, p); });
    if (match == entries.end()) {
      // The cursor stays where it is, so entries ahead can still match later records.
      rows.push_back(row_from_record(p));
      continue;
    }
    // Entries passed over had their point records lost from the stream.
    for (; next != match; ++next) rows.push_back(row_from_entry(*next));
    rows.push_back(row_from_entry(*match));
    rows.back().prefix = prefix_cells(p.summary);
    next = match + 1;
  }
  // Entries left after the last match still get rows, at the end.
  for (; next != entries.end(); ++next) rows.push_back(row_from_entry(*next));
  return rows;
}

std::vector<std::size_t> client_bound_points(const std::vector<RateRow>& rows) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].client_bound.value_or(false)) out.push_back(i + 1);
  return out;
}

}  // namespace report

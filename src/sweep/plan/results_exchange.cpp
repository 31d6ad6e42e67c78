/*
 * Turns two kinds of message into JSON text and back: the finished runs that may set a bar, and
 * the verdict on one run. The two readers treat bad input differently: parse_incumbents drops what
 * it cannot use and returns the rest, while parse_verdict refuses the whole text when it is no
 * object or its state is no end state. settle_verdict comes after parsing and replaces the claimed
 * columns and version with those of a result record. No state is kept between calls.
 */
#include "sweep/plan/results_exchange.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <boost/json/parse.hpp>

#include "jsonval/json_text.hpp"

namespace sweep {
namespace {

namespace bj = boost::json;

// A missing key and a value of another type both read as "", so callers cannot tell them from an
// empty string. parse_verdict uses this to refuse a missing and a non-string state with one test.
std::string text_at(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : "";
}

}  // namespace

// State and flaw are not written: the filter fixes them to Ok and empty, and parse_incumbents puts
// those values back. When no run passes, the list is still written, as an empty array.
std::string incumbents_json(const std::vector<FinishedRun>& runs) {
  bj::array list;
  for (const auto& r : runs)
    // Only the runs a bar may come from: a job on another node cannot judge
    // a run by its records.
    if (r.state == RunState::Ok && r.flaw.empty())
      list.push_back(bj::object{{"benchmark_id", r.benchmark_id},
                                {"objective", r.objective},
                                {"load", r.load},
                                {"columns", r.columns}});
  return jsonval::to_compact(bj::object{{"runs", std::move(list)}}) + "\n";
}

// Text that does not parse, or has no "runs" array, gives an empty list and no fault, so to the
// caller it looks the same as having no incumbents.
std::vector<FinishedRun> parse_incumbents(const std::string& text) {
  std::vector<FinishedRun> out;
  bj::error_code ec;
  const bj::value v = bj::parse(text, ec);
  if (ec || !v.is_object()) return out;
  const auto* runs = v.get_object().if_contains("runs");
  if (runs == nullptr || !runs->is_array()) return out;
  for (const auto& item : runs->get_array()) {
    if (!item.is_object()) continue;
    const auto& o = item.get_object();
    const auto* id = o.if_contains("benchmark_id");
    const auto* columns = o.if_contains("columns");
    // Only the id and the columns are required; a missing objective or load becomes "". An id of 7
    // is taken, while 7.5 or "7" drops that entry alone.
    if (id == nullptr || !id->is_int64() || columns == nullptr || !columns->is_object()) continue;
    out.push_back({id->get_int64(), RunState::Ok, text_at(o, "objective"), columns->get_object(),
                   "", text_at(o, "load")});
  }
  return out;
}

// A missing exit status is written as null and a missing bar is left out; parse_verdict reads both
// back as unset.
std::string verdict_json(const JobVerdict& v) {
  bj::object o{{"state", to_text(v.end.state)},
               {"bench_version", v.end.bench_version},
               {"columns", v.end.columns},
               {"note", v.end.note},
               {"engine_log_tail", v.end.engine_log_tail},
               {"stderr", v.end.stderr_text}};
  o["exit_status"] = v.end.exit_status ? bj::value(*v.end.exit_status) : bj::value(nullptr);
  if (v.bar)
    o["bar"] = bj::object{
        {"metric", v.bar->metric}, {"value", v.bar->value}, {"incumbent", v.bar->incumbent}};
  return jsonval::to_compact(o) + "\n";
}

std::expected<JobVerdict, std::string> parse_verdict(const std::string& text) {
  bj::error_code ec;
  const bj::value v = bj::parse(text, ec);
  if (ec || !v.is_object()) return std::unexpected("the verdict file is not a JSON object");
  const auto& o = v.get_object();
  JobVerdict out;
  const std::string state = text_at(o, "state");
  if (state.empty()) return std::unexpected("the verdict file names no state");
  // The state goes to the store and decides reruns and bars: a job names one
  // a run ends in, or the verdict is not taken.
  const auto parsed = parse_run_state(state);
  // "running" parses but is refused here, because transition lets no running row stay running;
  // "cancelled" passes.
  if (!parsed || !transition(RunState::Running, *parsed))
    return std::unexpected("the verdict file names an unknown state \"" +
                           jsonval::escape_controls(state) + "\"");
  out.end.state = *parsed;
  out.end.bench_version = text_at(o, "bench_version");
  out.end.columns = text_at(o, "columns");
  out.end.note = text_at(o, "note");
  out.end.engine_log_tail = text_at(o, "engine_log_tail");
  out.end.stderr_text = text_at(o, "stderr");
  if (const auto* e = o.if_contains("exit_status"); e != nullptr && e->is_int64())
    out.end.exit_status = static_cast<int>(e->get_int64());
  // The bar is taken only when both numbers have the right type; otherwise it stays unset and the
  // verdict is still accepted.
  if (const auto* b = o.if_contains("bar"); b != nullptr && b->is_object()) {
    const auto& bar = b->get_object();
    const auto* value = bar.if_contains("value");
    const auto* incumbent = bar.if_contains("incumbent");
    if (value != nullptr && value->is_number() && incumbent != nullptr && incumbent->is_int64())
      out.bar = Bar{text_at(bar, "metric"), value->to_number<double>(), incumbent->get_int64()};
  }
  return out;
}

RunEnd settle_verdict(RunEnd claimed, const std::optional<bj::object>& result) {
  // Cleared before the branch so that no claimed value survives on either path, even when the
  // record has no columns.
  claimed.columns.clear();
  claimed.bench_version.clear();
  if (result) {
    if (const auto* c = result->if_contains("columns")) claimed.columns = jsonval::to_compact(*c);
    claimed.bench_version = text_at(*result, "bench_version");
    return claimed;
  }
  // Without a record, a claimed "ok" becomes failed and its note is replaced, while
  // "engine_failed" keeps its state and note.
  const auto s = claimed.state;
  if (s == RunState::Ok || s == RunState::Disqualified || s == RunState::Dominated) {
    claimed.note =
        "the verdict says " + std::string(to_text(s)) + " but the run left no result record";
    claimed.state = RunState::Failed;
  }
  return claimed;
}

}  // namespace sweep

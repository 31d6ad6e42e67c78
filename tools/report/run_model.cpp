/*
 * Parses a run's JSON lines into a RunModel. read_run splits a whole text into lines and feeds
 * them to apply_line, which also serves a caller that gets its lines one at a time. apply_line
 * checks a record's required members before it stores anything, so a rejected line changes nothing
 * but the counters.
 */
#include "report/run_model.hpp"

#include <boost/json/parse.hpp>

#include "jsonval/numeric.hpp"
#include "report/json_members.hpp"

namespace report {
namespace {

namespace json = boost::json;

// Called after apply_line has counted the line, so skipped never exceeds lines.
LineOutcome skip(RunModel& run, std::string note) {
  ++run.skipped;
  return {LineKind::Skipped, std::move(note)};
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

LineOutcome apply_line(RunModel& run, std::string_view line) {
  line = trim(line);
  // Blank lines return before the count and so appear in neither lines nor skipped. As trim also
  // takes off carriage returns, a line holding just one of those is blank too.
  if (line.empty()) return {};
  ++run.lines;

  json::error_code ec;
  json::value value = json::parse(line, ec);
  if (ec) return skip(run, "not JSON (" + ec.message() + ")");
  const auto* record = value.if_object();
  if (record == nullptr) return skip(run, "not a JSON object");
  const auto* event = string_member(*record, "event");
  if (event == nullptr) return skip(run, "no \"event\" member");

  if (*event == "phase") {
    // Phase records have carried their name under either key.
    const auto* name = string_member(*record, "phase");
    if (name == nullptr) name = string_member(*record, "name");
    if (name == nullptr) return skip(run, "phase record without a phase name");
    run.phases.emplace_back(*name);
    return {LineKind::Phase, {}};
  }
  if (*event == "point") {
    const auto* phase = string_member(*record, "phase");
    const auto concurrency = u32_member(*record, "concurrency");
    const auto prompts = u32_member(*record, "num_prompts");
    const auto* summary = object_member(*record, "summary");
    if (phase == nullptr || !concurrency || !prompts || summary == nullptr)
      return skip(run, "point record with missing or malformed members");
    // The strings and the summary are copied because the parsed document goes away on return.
    // offered_rps is not among the members checked above and may stay empty.
    run.points.push_back({std::string(*phase), *concurrency, *prompts, *summary,
                          jsonval::num(*record, "offered_rps")});
    return {LineKind::Point, {}};
  }
  if (*event == "result") {
    const auto* status = string_member(*record, "status");
    const auto* version = string_member(*record, "bench_version");
    const auto* columns = object_member(*record, "columns");
    const auto* metrics = object_member(*record, "metrics");
    if (status == nullptr || version == nullptr || columns == nullptr || metrics == nullptr)
      return skip(run, "result record with missing or malformed members");
    // A repeated result is accepted, the last one winning, yet it carries a note; tell a skipped
    // line by its kind, not by its note.
    const bool replaced = run.result.has_value();
    run.result = ResultRecord{std::string(*status), std::string(*version), *columns, *metrics};
    return {LineKind::Result, replaced ? "a second result record replaces the first" : ""};
  }
  return skip(run, "unknown event \"" + std::string(*event) + "\"");
}

RunModel read_run(std::string_view text) {
  RunModel run;
  while (!text.empty()) {
    // Without a newline nl is npos and substr takes all that remains, so an unterminated last line
    // is still read.
    const auto nl = text.find('\n');
    apply_line(run, text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return run;
}

// The view points into run.phases. Applying a further phase line can reallocate that vector, so
// copy the name if it must outlive the next line.
std::string_view current_phase(const RunModel& run) {
  return run.phases.empty() ? std::string_view{} : std::string_view{run.phases.back()};
}

}  // namespace report

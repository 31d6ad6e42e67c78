/*
 * Reads the state of a sweep out of the store's rows, without touching the store itself.
 * finished_row and latest_row pick the row that speaks for a recipe; unfinished_summary and
 * status_table are built on them and go through the recipes in the order given. Helpers turn
 * stored text into JSON columns and times, and unreadable text gives an empty object or no value
 * instead of an error.
 */
#include "sweep/run_rows.hpp"

#include <algorithm>
#include <ctime>

#include <boost/json/parse.hpp>

#include "jsonval/json_text.hpp"
#include "suite/v2/suite.hpp"
#include "sweep/progress_lines.hpp"

namespace sweep {
namespace {

namespace bj = boost::json;

bj::object columns_of(const RunRow& r) {
  bj::error_code ec;
  bj::value v = bj::parse(r.columns, ec);
  if (ec || !v.is_object()) return {};
  return std::move(v.as_object());
}

// The stamp must match to its last character, so trailing text is refused. timegm reads the fields
// as UTC, whatever the local time zone is.
std::optional<std::time_t> parse_stamp(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&tm);
}

std::string pad(std::string s, std::size_t width) {
  // Text already wider than the column is left whole, never cut.
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

std::vector<FinishedRun> finished_runs(const std::vector<RunRow>& rows) {
  std::vector<FinishedRun> out;
  for (const auto& r : rows)
    if (!unfinished(r.state))
      out.push_back({r.benchmark_id, r.state, r.objective, columns_of(r), ""});
  return out;
}

const RunRow* finished_row(const std::vector<RunRow>& rows, const std::string& recipe) {
  const RunRow* found = nullptr;
  // There is no early exit: the last match wins, which is the latest run when the rows are ordered
  // by benchmark id. The pointer goes into `rows` and is valid only as long as that vector is
  // unchanged.
  for (const auto& r : rows)
    if (r.recipe == recipe && !unfinished(r.state)) found = &r;
  return found;
}

std::optional<std::string> unfinished_summary(const std::vector<Recipe>& recipes,
                                              const std::vector<RunRow>& rows) {
  std::string names;
  std::size_t left = 0;
  for (const auto& r : recipes) {
    if (finished_row(rows, r.name) != nullptr) continue;
    // All are counted but only three named: with a, b, c, d and e open out of 8 this ends as "5 of
    // 8" and "a, b, c, ...".
    if (++left <= 3) names += (left > 1 ? ", " : "") + r.name;
  }
  if (left == 0) return std::nullopt;
  if (left > 3) names += ", ...";
  return std::to_string(left) + " of " + std::to_string(recipes.size()) +
         " recipe(s) have no verdict (" + names + "); run again to run them";
}

const RunRow* latest_row(const std::vector<RunRow>& rows, const std::string& recipe) {
  const RunRow* found = nullptr;
  for (const auto& r : rows)
    if (r.recipe == recipe) found = &r;
  return found;
}

std::optional<double> wall_seconds(const std::string& from, const std::string& to) {
  const auto a = parse_stamp(from);
  const auto b = parse_stamp(to);
  // A run without a readable end time has no duration.
  if (!a || !b) return std::nullopt;
  return std::difftime(*b, *a);
}

std::string status_table(const std::vector<Recipe>& recipes, const std::vector<RunRow>& rows) {
  std::size_t name_width = 6;
  for (const auto& r : recipes) name_width = std::max(name_width, r.name.size());
  std::string out = pad("recipe", name_width) + "  " + pad("state", 13) + "  " + pad("bar", 22) +
                    "  " + pad("id", 5) + "  " + pad("vs", 5) + "  " + pad("wall s", 7) +
                    "  note\n";
  for (const auto& recipe : recipes) {
    // A finished row is preferred even when a later one is unfinished, so a rerun that broke off
    // does not hide an earlier verdict.
    const RunRow* row = finished_row(rows, recipe.name);
    if (row == nullptr) row = latest_row(rows, recipe.name);
    std::string state = "pending", bar = "-", id = "-", vs = "-", wall = "-", note;
    if (row != nullptr) {
      state = row->state;
      id = std::to_string(row->benchmark_id);
      if (row->incumbent_benchmark_id) vs = std::to_string(*row->incumbent_benchmark_id);
      // The objective decides which column is the bar metric; the cell stays "-" when the
      // objective does not parse or that column is absent or not a number.
      if (const auto objective = suite::v2::parse_objective(row->objective)) {
        const auto metric = suite::v2::bar_metric(*objective);
        const auto columns = columns_of(*row);
        const auto* v = columns.if_contains(metric);
        if (v != nullptr && v->is_number())
          bar = std::string(metric) + " " + one_decimal(v->to_number<double>());
      }
      wall = one_decimal(wall_seconds(row->started_at, row->ended_at));
      note = jsonval::escape_controls(row->note);
    }
    out += pad(jsonval::escape_controls(recipe.name), name_width) + "  " + pad(state, 13) + "  " +
           pad(bar, 22) + "  " + pad(id, 5) + "  " + pad(vs, 5) + "  " + pad(wall, 7) + "  " +
           note + "\n";
  }
  return out;
}

}  // namespace sweep

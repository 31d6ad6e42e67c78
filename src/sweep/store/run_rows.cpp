/*
 * Answers questions about a sweep from rows already read: which runs are finished, which recipes
 * still lack a verdict, and how it all looks as a table. The table is built in two passes, first
 * the cells of all lines and then the column widths, because a width is known only when every cell
 * is. Row choice is shared: finished_row decides both what the summary counts as open and what the
 * table shows first.
 */
#include "sweep/store/run_rows.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <boost/json/parse.hpp>

#include "jsonval/json_text.hpp"
#include "suite/v2/suite.hpp"
#include "sweep/plan/progress_lines.hpp"

namespace sweep {
namespace {

namespace bj = boost::json;

bj::object columns_of(const RunRow& r) {
  bj::error_code ec;
  bj::value v = bj::parse(r.columns, ec);
  // Columns that do not parse, or are not an object, count as no columns, so one bad row does not
  // stop the others.
  if (ec || !v.is_object()) return {};
  return std::move(v.as_object());
}

std::optional<std::time_t> parse_stamp(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // strptime stops where the format ends, so what follows must be checked apart; a stamp with
  // anything after the Z is refused.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&tm);
}

// Characters of UTF-8 text: the bytes that do not continue one.
std::size_t characters(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Three significant figures without an exponent, at most four decimals:
// 0.78 and 0.85 stay apart (0.780, 0.850), 14133.88 shows whole.
std::string three_figures(double v) {
  if (!std::isfinite(v)) return "-";
  // The decimals are 2 less the power of ten: 0.78 has power -1 and gets 3, 45.67 has power 1 and
  // gets 1 (45.7), 14133.88 would get -2 and is held at 0 (14134). Zero is handled apart because
  // its logarithm is not finite.
  const int decimals =
      v == 0 ? 1 : std::clamp(2 - static_cast<int>(std::floor(std::log10(std::abs(v)))), 0, 4);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace

// Keeps the order of the rows. The flaw is left empty here and is filled in by bar_candidates.
std::vector<FinishedRun> finished_runs(const std::vector<RunRow>& rows) {
  std::vector<FinishedRun> out;
  for (const auto& r : rows)
    if (!unfinished(r.state))
      out.push_back(
          {r.benchmark_id, r.state, r.objective, columns_of(r), "", version_load(r.bench_version)});
  return out;
}

const RunRow* finished_row(const std::vector<RunRow>& rows, const std::string& recipe) {
  const RunRow* found = nullptr;
  // Later matches replace earlier ones, so `rows` must be in run order, as Store::runs returns
  // them. The result points into `rows` and must not outlive it.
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
    // The count goes on past three while the names stop there, so the message stays short for a
    // long sweep.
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
  // Either stamp may be unreadable, such as the end of a run that is still going; the table then
  // gets no wall time.
  if (!a || !b) return std::nullopt;
  return std::difftime(*b, *a);
}

std::string status_table(const std::vector<Recipe>& recipes, const std::vector<RunRow>& rows) {
  using Line = std::array<std::string, 7>;
  // The header is an ordinary first line, so its words count towards the widths too.
  std::vector<Line> lines{{"recipe", "state", "bar", "id", "vs", "wall s", "note"}};
  for (const auto& recipe : recipes) {
    const RunRow* row = finished_row(rows, recipe.name);
    // Only a recipe without a finished row shows its latest unfinished one; with no row at all it
    // stays "pending".
    if (row == nullptr) row = latest_row(rows, recipe.name);
    // The name is escaped before it is measured, so the width fits what is printed.
    Line line{jsonval::escape_controls(recipe.name), "pending", "-", "-", "-", "-", ""};
    if (row != nullptr) {
      line[1] = std::string(to_text(row->state));
      line[3] = std::to_string(row->benchmark_id);
      if (row->incumbent_benchmark_id) line[4] = std::to_string(*row->incumbent_benchmark_id);
      if (const auto objective = suite::v2::parse_objective(row->objective)) {
        const auto metric = suite::v2::bar_metric(*objective);
        const auto columns = columns_of(*row);
        const auto* v = columns.if_contains(metric);
        if (v != nullptr && v->is_number())
          line[2] = std::string(metric) + " " + three_figures(v->to_number<double>());
      }
      line[5] = one_decimal(wall_seconds(row->started_at, row->ended_at));
      line[6] = jsonval::escape_controls(row->note);
    }
    lines.push_back(std::move(line));
  }
  // Columns as wide as their widest cell, counted in characters; the note,
  // last, is not padded.
  std::array<std::size_t, 6> width{};
  for (const auto& line : lines)
    for (std::size_t i = 0; i < width.size(); ++i)
      width[i] = std::max(width[i], characters(line[i]));
  std::string out;
  for (const auto& line : lines) {
    std::string text;
    // Two spaces part the columns: in a column 6 wide, "ok" is followed by 6 - 2 + 2 = 6 spaces.
    // The subtraction cannot go below zero, as the width is the maximum over these same cells.
    for (std::size_t i = 0; i < width.size(); ++i)
      text += line[i] + std::string(width[i] - characters(line[i]) + 2, ' ');
    text += line[6];
    while (text.ends_with(' ')) text.pop_back();
    out += text + "\n";
  }
  return out;
}

}  // namespace sweep

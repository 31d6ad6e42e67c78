/*
 * Builds a leaderboard straight from a sweep store. run_store_leaderboard parses the options,
 * opens the store, gathers the record and figure lines of each row and hands them to
 * store_entries, which replays the records through apply_line and makes one entry per finished
 * row. The tables built from those entries go to standard output first, then to the CSV and HTML
 * files asked for. A failure along the way returns a nonzero status after a note.
 */
#include "report/store_source.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "report/figures.hpp"
#include "report/leaderboard_csv.hpp"
#include "report/leaderboard_html.hpp"
#include "report/leaderboard_text.hpp"
#include "report/report_output.hpp"

namespace report {
namespace {

constexpr int exit_ok = 0;
// Covers more than reading: a store without finished runs and an output file that cannot be
// written end with it too.
constexpr int exit_unreadable = 1;
constexpr int exit_usage = 2;

// The separator depends on the text gathered so far, so an empty first part brings none with it.
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : std::string(sep)) + p;
  return out;
}

}  // namespace

bool names_store(std::span<const std::string_view> args) {
  for (const auto a : args)
    if (a == "--store" || a.starts_with("--store=")) return true;
  return false;
}

std::vector<LeaderEntry> store_entries(const std::vector<sweep::RunRow>& rows,
                                       const std::vector<std::vector<std::string>>& records,
                                       const std::vector<std::vector<std::string>>& figures) {
  // Filled from all rows before the main loop, because a dominated run may name an incumbent that
  // comes later in the list or is skipped as unfinished.
  std::map<std::int64_t, std::string> recipe_of;
  for (const auto& r : rows) recipe_of[r.benchmark_id] = r.recipe;
  std::vector<LeaderEntry> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (sweep::unfinished(row.state)) continue;
    RunModel run;
    for (const auto& line : records[i]) apply_line(run, line);
    std::string name = "#" + std::to_string(row.benchmark_id) + " " + row.recipe;
    if (row.params != "{}") name += " " + row.params;
    const auto run_figures = i < figures.size() ? figures_from_lines(figures[i]) : RunFigures{};
    LeaderEntry e = leader_entry(std::move(name), run, row.stderr_text, run_figures);
    // Reasons gather in a fixed order: the entry's own, the store's note, then the incumbent. The
    // join below overwrites e.reason, which is why its text has to go in first.
    std::vector<std::string> why;
    if (e.reason) why.push_back(*e.reason);
    if (!run.result) {
      // A run without a verdict: the store's state and note say why.
      e.status = std::string(sweep::to_text(row.state));
      if (!row.note.empty()) why.push_back(row.note);
    }
    if (row.state == sweep::RunState::Dominated && row.incumbent_benchmark_id) {
      // An incumbent that is not among these rows is named by its number alone.
      const auto id = *row.incumbent_benchmark_id;
      why.push_back("lost to #" + std::to_string(id) +
                    (recipe_of.contains(id) ? " " + recipe_of[id] : std::string()));
    }
    if (!why.empty()) e.reason = joined(why, "; ");
    out.push_back(std::move(e));
  }
  return out;
}

int run_store_leaderboard(std::span<const std::string_view> args) {
  std::optional<std::string> store_path, sweep_name, csv, html;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // "--store FILE" or "--store=FILE", and so for each option.
    const std::string_view arg = args[i];
    // Splits at the first equals sign only, so "--csv=a=b.csv" names the file a=b.csv. Without
    // one, eq is npos and substr keeps the whole argument as the option's name.
    const auto eq = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
    const std::string_view a = arg.substr(0, eq);
    std::optional<std::string>* slot = a == "--store"   ? &store_path
                                       : a == "--sweep" ? &sweep_name
                                       : a == "--csv"   ? &csv
                                       : a == "--html"  ? &html
                                                        : nullptr;
    // Turns away an unknown option and a last option with no value after it. An option given twice
    // is accepted, and the later value replaces the earlier.
    if (slot == nullptr || (eq == std::string_view::npos && i + 1 >= args.size())) {
      note("usage: morvane-report --store FILE [--sweep NAME] [--csv FILE] [--html FILE]");
      return exit_usage;
    }
    *slot = std::string(eq == std::string_view::npos ? args[++i] : arg.substr(eq + 1));
  }
  if (std::error_code ec; !std::filesystem::exists(*store_path, ec)) {
    note("no store " + *store_path);
    return exit_unreadable;
  }
  // Read only: the report may be pointed at any file, and leaves it as it was.
  auto store = sweep::Store::open_read_only(*store_path);
  if (!store) {
    note(store.error());
    return exit_unreadable;
  }
  auto rows = store->runs(sweep_name.value_or(""));
  if (!rows) {
    note(rows.error());
    return exit_unreadable;
  }
  std::vector<std::vector<std::string>> records, figures;
  // Unfinished rows are read as well, though store_entries skips them: it pairs rows, records and
  // figures by index, so leaving one out would shift the lines of every later row.
  for (const auto& row : *rows) {
    auto lines = store->records(row.benchmark_id);
    if (!lines) {
      note(lines.error());
      return exit_unreadable;
    }
    auto figure_lines = store->figures(row.benchmark_id);
    if (!figure_lines) {
      note(figure_lines.error());
      return exit_unreadable;
    }
    records.push_back(std::move(*lines));
    figures.push_back(std::move(*figure_lines));
  }
  const auto entries = store_entries(*rows, records, figures);
  if (entries.empty()) {
    note("no finished runs in " + *store_path +
         (sweep_name ? " for the sweep " + *sweep_name : std::string()));
    return exit_unreadable;
  }
  // The text is already out when a file cannot be written, so a nonzero status does not mean there
  // was no output. A failed CSV also keeps the HTML from being written.
  const auto tables = build_leaderboard(entries);
  put(leaderboard_text(tables));
  if (csv && !write_file(*csv, leaderboard_csv(tables))) {
    note("cannot write " + *csv);
    return exit_unreadable;
  }
  if (html && !write_file(*html, leaderboard_html(tables))) {
    note("cannot write " + *html);
    return exit_unreadable;
  }
  return exit_ok;
}

}  // namespace report

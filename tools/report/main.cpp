// morvane-report: progress, summary, HTML page and comparison of
// morvane-bench runs, read from their JSON-lines output.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/diagnostic_line.hpp"
#include "report/cli.hpp"
#include "report/compare.hpp"
#include "report/diagnostics.hpp"
#include "report/engine_view_chart.hpp"
#include "report/figures_file.hpp"
#include "report/html_page.hpp"
#include "report/leaderboard.hpp"
#include "report/leaderboard_csv.hpp"
#include "report/leaderboard_html.hpp"
#include "report/leaderboard_text.hpp"
#include "report/record_input.hpp"
#include "report/report_output.hpp"
#include "report/run_sources.hpp"
#include "report/stderr_log.hpp"
#include "report/store_source.hpp"
#include "report/summary_text.hpp"

namespace {

using report::note;
using report::put;

constexpr int exit_ok = 0;
// Also returned when an output file cannot be written.
constexpr int exit_unreadable = 1;
constexpr int exit_usage = 2;

// Reports one run, from a file or standard input. A read that fails partway still gets its summary
// printed, from the records that did arrive; the failure then shows in a note and the exit code.
int run_single(const report::Options& options) {
  const std::string input = options.inputs.empty() ? "" : options.inputs.front();
  const std::string name = report::display_name(input);
  const int fd = report::open_input(input);
  if (fd < 0) {
    note("cannot read " + name + ": " + std::strerror(errno));
    return exit_unreadable;
  }
  const auto outcome = report::read_records(fd, name, true);
  // Standard input was not opened here, so it is left open.
  if (fd != STDIN_FILENO) ::close(fd);

  // Read after the records: a live run's standard error and figures are
  // complete once its output has ended.
  const auto log = report::read_stderr_log(options.stderr_log, input);
  const auto figures = report::read_figures_file(options.figures, input);
  put((outcome.run.lines > 0 ? "\n" : "") + report::summary_text(outcome.run) +
      report::diagnostics_text(log.diagnostics, log.source));
  int code = exit_ok;
  if (outcome.error != 0) {
    note("cannot read " + name + ": " + std::strerror(outcome.error));
    code = exit_unreadable;
  }
  // A bad log or figures file costs the exit code but not the report: the page below is still
  // written with what was read.
  for (const auto& error : {log.error, figures.error}) {
    if (!error) continue;
    note(*error);
    code = exit_unreadable;
  }
  if (options.html &&
      !report::write_file(
          *options.html,
          report::html_page(outcome.run, name,
                            report::engine_view_html(figures.figures) +
                                report::diagnostics_html(log.diagnostics, log.source)))) {
    note("cannot write " + *options.html);
    return exit_unreadable;
  }
  return code;
}

// Prints the tables before writing files, so a failed write does not lose them. The CSV goes
// first, and if it fails the page is not attempted.
int show_leaderboard(const std::vector<report::NamedRun>& runs, const report::Options& options) {
  std::vector<report::LeaderEntry> entries;
  for (const auto& r : runs)
    entries.push_back(report::leader_entry(r.name, r.run, r.stderr_text, r.figures));
  const auto tables = report::build_leaderboard(entries);
  put(report::leaderboard_text(tables));
  if (options.csv && !report::write_file(*options.csv, report::leaderboard_csv(tables))) {
    note("cannot write " + *options.csv);
    return exit_unreadable;
  }
  if (options.html && !report::write_file(*options.html, report::leaderboard_html(tables))) {
    note("cannot write " + *options.html);
    return exit_unreadable;
  }
  return exit_ok;
}

// One error from the paths ends the command before any table is built.
int run_leaderboard(const report::Options& options) {
  const auto runs = report::runs_from_paths(options.inputs);
  if (!runs) {
    note(runs.error());
    return exit_unreadable;
  }
  return show_leaderboard(*runs, options);
}

// Collects the result record of each input, then compares the first two. The indexing below relies
// on the options carrying at least two inputs. The first input that cannot be read, or that has no
// result, ends the command with nothing printed but its note.
int run_compare(const report::Options& options) {
  std::vector<report::ResultRecord> results;
  for (const auto& input : options.inputs) {
    auto run = report::read_run_file(input);
    if (!run) {
      note(run.error());
      return exit_unreadable;
    }
    if (!run->result) {
      note(input + " holds no result record");
      return exit_unreadable;
    }
    // The run is a local of this iteration, so its result can be moved out.
    results.push_back(std::move(*run->result));
  }
  put(report::comparison_text(results[0], options.inputs[0], results[1], options.inputs[1]));
  return exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // Store arguments have their own path and must be picked out before parse_cli sees them.
  if (report::names_store(args)) return report::run_store_leaderboard(args);
  // The parser gets the directory test as a callback, so it need not touch the file system itself.
  // With the error_code overload a missing or unreadable path counts as no directory instead of
  // throwing.
  const auto options = report::parse_cli(args, [](std::string_view input) {
    std::error_code ec;
    return std::filesystem::is_directory(input, ec);
  });
  if (!options) {
    note(options.error());
    protocol::write_diagnostic("run 'morvane-report --help' for usage");
    return exit_usage;
  }
  switch (options->mode) {
    case report::Mode::Help:
      put(report::usage_text());
      return exit_ok;
    case report::Mode::Compare:
      return run_compare(*options);
    case report::Mode::Leaderboard:
      return run_leaderboard(*options);
    // Leaves the switch for the call below, which gives main a return on every path.
    case report::Mode::Single:
      break;
  }
  return run_single(*options);
}

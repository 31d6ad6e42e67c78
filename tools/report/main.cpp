// morvane-report: progress, summary, HTML page and comparison of
// morvane-bench runs, read from their JSON-lines output.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "report/cli.hpp"
#include "report/compare.hpp"
#include "report/diagnostics.hpp"
#include "report/engine_view_chart.hpp"
#include "report/html_page.hpp"
#include "report/leaderboard.hpp"
#include "report/leaderboard_html.hpp"
#include "report/leaderboard_text.hpp"
#include "report/line_reader.hpp"
#include "report/progress.hpp"
#include "report/run_model.hpp"
#include "report/summary_text.hpp"
#include "report/text_format.hpp"

namespace {

using report::LineReader;

constexpr int exit_ok = 0;
constexpr int exit_unreadable = 1;
constexpr int exit_usage = 2;

void put(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void note(const std::string& text) { std::fprintf(stderr, "morvane-report: %s\n", text.c_str()); }

std::string display_name(const std::string& input) {
  return input.empty() || input == "-" ? "standard input" : input;
}

// Opens an input; standard input for "" and "-". Returns -1 with errno set.
int open_input(const std::string& input) {
  if (input.empty() || input == "-") return STDIN_FILENO;
  return ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
}

// The status line redrawn in place, cut to the terminal's width so it never
// wraps (a wrapped line could not be redrawn).
class StatusLine {
 public:
  void draw(const std::string& text) {
    winsize ws{};
    std::size_t width = 80;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col;
    put("\r\x1b[2K" + text.substr(0, width - 1));
    shown_ = true;
  }
  void clear() {
    if (shown_) put("\r\x1b[2K");
    shown_ = false;
  }

 private:
  bool shown_ = false;
};

struct ReadOutcome {
  report::RunModel run;
  bool read_failed = false;
  int error = 0;
};

// Reads an input to its end, showing progress as records arrive when asked.
ReadOutcome read_input(int fd, const std::string& name, bool show_progress) {
  const bool tty = show_progress && ::isatty(STDOUT_FILENO) == 1;
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  ReadOutcome out;
  StatusLine status;
  LineReader reader(fd);
  std::string line;
  std::size_t line_number = 0;
  for (;;) {
    const auto st = reader.next(line, tty ? 1000 : -1);
    if (st == LineReader::Status::End) break;
    if (st == LineReader::Status::Error) {
      out.read_failed = true;
      out.error = errno;
      break;
    }
    if (st == LineReader::Status::Timeout) {
      status.draw(report::status_line(out.run, elapsed()));
      continue;
    }
    ++line_number;
    report::LineOutcome outcome;
    if (st == LineReader::Status::Overlong) {
      ++out.run.lines;
      ++out.run.skipped;
      outcome = {report::LineKind::Skipped, "line too long"};
    } else {
      outcome = report::apply_line(out.run, line);
    }
    if (!outcome.note.empty()) {
      status.clear();
      note(name + " line " + std::to_string(line_number) +
           (outcome.kind == report::LineKind::Skipped ? " skipped: " : ": ") +
           report::plain(outcome.note));
    }
    if (!show_progress || outcome.kind == report::LineKind::Blank ||
        outcome.kind == report::LineKind::Skipped) {
      if (tty) status.draw(report::status_line(out.run, elapsed()));
      continue;
    }
    if (tty)
      status.draw(report::status_line(out.run, elapsed()));
    else
      put(report::record_line(out.run, outcome.kind, elapsed()) + "\n");
  }
  status.clear();
  return out;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  return static_cast<bool>(file);
}

// The run's standard error: the file named by --stderr (which must be
// readable), else RUN.jsonl.stderr beside a run file when there is one.
struct StderrLog {
  std::string source;  // "" when there is none
  report::Diagnostics diagnostics;
  bool unreadable = false;
};

StderrLog read_stderr_log(const report::Options& options, const std::string& input) {
  StderrLog log;
  std::string path;
  if (options.stderr_log)
    path = *options.stderr_log;
  else if (!input.empty() && input != "-" && std::filesystem::is_regular_file(input + ".stderr"))
    path = input + ".stderr";
  if (path.empty()) return log;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    log.unreadable = true;
    return log;
  }
  std::ostringstream text;
  text << in.rdbuf();
  log.source = path;
  log.diagnostics = report::bench_lines(text.str());
  return log;
}

// Reads a whole run file; on failure says so and gives nothing.
std::optional<report::RunModel> read_run_file(const std::string& file) {
  const int fd = open_input(file);
  if (fd < 0) {
    note("cannot read " + file + ": " + std::strerror(errno));
    return std::nullopt;
  }
  auto outcome = read_input(fd, file, false);
  ::close(fd);
  if (outcome.read_failed) {
    note("cannot read " + file + ": " + std::strerror(outcome.error));
    return std::nullopt;
  }
  return std::move(outcome.run);
}

int run_single(const report::Options& options) {
  const std::string input = options.inputs.empty() ? "" : options.inputs.front();
  const std::string name = display_name(input);
  const int fd = open_input(input);
  if (fd < 0) {
    note("cannot read " + name + ": " + std::strerror(errno));
    return exit_unreadable;
  }
  auto outcome = read_input(fd, name, true);
  if (fd != STDIN_FILENO) ::close(fd);

  // Read after the records: a live run's standard error is complete once
  // its output has ended.
  const auto log = read_stderr_log(options, input);
  put((outcome.run.lines > 0 ? "\n" : "") + report::summary_text(outcome.run) +
      report::diagnostics_text(log.diagnostics, log.source));
  int code = exit_ok;
  if (outcome.read_failed) {
    note("cannot read " + name + ": " + std::strerror(outcome.error));
    code = exit_unreadable;
  }
  if (log.unreadable) {
    note("cannot read " + *options.stderr_log);
    code = exit_unreadable;
  }
  if (options.html &&
      !write_file(*options.html,
                  report::html_page(outcome.run, name,
                                    report::engine_view_html(log.diagnostics) +
                                        report::diagnostics_html(log.diagnostics, log.source)))) {
    note("cannot write " + *options.html);
    return exit_unreadable;
  }
  return code;
}

// The run files a leaderboard reads: files as given, directories as their
// *.jsonl files in name order.
std::vector<std::string> run_files(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const auto& input : inputs) {
    std::error_code ec;
    if (!std::filesystem::is_directory(input, ec)) {
      files.push_back(input);
      continue;
    }
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(input, ec))
      if (entry.path().extension() == ".jsonl") found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

int run_leaderboard(const report::Options& options) {
  const auto files = run_files(options.inputs);
  if (files.empty()) {
    note("no *.jsonl run files in the directories given");
    return exit_unreadable;
  }
  // A run is named by its file name; by the path given when two share a name.
  std::map<std::string, int> name_count;
  for (const auto& f : files) ++name_count[std::filesystem::path(f).filename().string()];
  std::vector<report::LeaderEntry> entries;
  for (const auto& file : files) {
    auto run = read_run_file(file);
    if (!run) return exit_unreadable;
    const auto base = std::filesystem::path(file).filename().string();
    entries.push_back(report::leader_entry(name_count[base] > 1 ? file : base, *run));
  }
  const auto tables = report::build_leaderboard(entries);
  put(report::leaderboard_text(tables));
  if (options.csv && !write_file(*options.csv, report::leaderboard_csv(tables))) {
    note("cannot write " + *options.csv);
    return exit_unreadable;
  }
  if (options.html && !write_file(*options.html, report::leaderboard_html(tables))) {
    note("cannot write " + *options.html);
    return exit_unreadable;
  }
  return exit_ok;
}

int run_compare(const report::Options& options) {
  std::vector<report::ResultRecord> results;
  for (const auto& input : options.inputs) {
    auto run = read_run_file(input);
    if (!run) return exit_unreadable;
    if (!run->result) {
      note(input + " holds no result record");
      return exit_unreadable;
    }
    results.push_back(std::move(*run->result));
  }
  put(report::comparison_text(results[0], options.inputs[0], results[1], options.inputs[1]));
  return exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto options = report::parse_cli(args, [](std::string_view input) {
    std::error_code ec;
    return std::filesystem::is_directory(input, ec);
  });
  if (!options) {
    note(options.error());
    std::fputs("run 'morvane-report --help' for usage\n", stderr);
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
    case report::Mode::Single:
      break;
  }
  return run_single(*options);
}

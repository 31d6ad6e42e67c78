/*
 * Loads finished runs from disk for a comparison or a ranking. runs_from_paths expands its inputs
 * through run_files, counts file names to find clashes, then reads each run with its standard
 * error and figures into one NamedRun. The first failure ends the whole load with its message, so
 * a caller gets all the runs or none.
 */
#include "report/run_sources.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "report/figures_file.hpp"
#include "report/record_input.hpp"
#include "report/stderr_log.hpp"

namespace report {
namespace {

// Keeps the order of the inputs and sorts only within a directory, since directory iteration has
// no set order. A path that does not exist is not a directory either and is passed on, so that
// read_run_file reports it by name.
std::vector<std::string> run_files(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const auto& input : inputs) {
    std::error_code ec;
    if (!std::filesystem::is_directory(input, ec)) {
      files.push_back(input);
      continue;
    }
    std::vector<std::string> found;
    // RUN.jsonl.stderr has the extension .stderr, so the files kept beside a run are not taken for
    // runs.
    for (const auto& entry : std::filesystem::directory_iterator(input, ec))
      if (entry.path().extension() == ".jsonl") found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

}  // namespace

std::expected<RunModel, std::string> read_run_file(const std::string& path) {
  const int fd = open_input(path);
  if (fd < 0) return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
  auto outcome = read_records(fd, path, false);
  ::close(fd);
  if (outcome.error != 0)
    return std::unexpected("cannot read " + path + ": " + std::strerror(outcome.error));
  return std::move(outcome.run);
}

std::expected<std::vector<NamedRun>, std::string> runs_from_paths(
    const std::vector<std::string>& inputs) {
  const auto files = run_files(inputs);
  if (files.empty()) return std::unexpected("no *.jsonl run files in the directories given");
  // Counting has to finish before any run is named: a/x.jsonl and b/x.jsonl both count under
  // x.jsonl, so both go by their paths, while a lone y.jsonl keeps its short name.
  std::map<std::string, int> name_count;
  for (const auto& f : files) ++name_count[std::filesystem::path(f).filename().string()];
  std::vector<NamedRun> runs;
  for (const auto& file : files) {
    auto run = read_run_file(file);
    if (!run) return std::unexpected(run.error());
    // Ranking reads the harness's word on a run too: when few of the
    // headline point's requests failed, only its line says the engine died.
    const auto log = read_stderr_log(std::nullopt, file);
    if (log.error) return std::unexpected(*log.error);
    std::string stderr_text;
    for (const auto& line : log.diagnostics.lines) stderr_text += line + "\n";
    auto figures = read_figures_file(std::nullopt, file);
    if (figures.error) return std::unexpected(*figures.error);
    const auto base = std::filesystem::path(file).filename().string();
    runs.push_back({name_count[base] > 1 ? file : base, std::move(*run), std::move(stderr_text),
                    std::move(figures.figures)});
  }
  return runs;
}

}  // namespace report

#pragma once
// The finished runs a comparison or a leaderboard reads, from run files and
// directories of them. Each source of runs gives them named, as the
// leaderboard's rows show them.
#include <expected>
#include <string>
#include <vector>

#include "report/figures.hpp"
#include "report/run_model.hpp"

namespace report {

struct NamedRun {
  std::string name;
  RunModel run;
  std::string stderr_text;  // its "[bench] " lines, "" without RUN.jsonl.stderr
  RunFigures figures;       // none without RUN.jsonl.figures
};

// A whole run file; the error says why it could not be read.
std::expected<RunModel, std::string> read_run_file(const std::string& path);

// Files as given, directories as their *.jsonl files in name order, each
// with the "[bench] " lines of RUN.jsonl.stderr and the figures of
// RUN.jsonl.figures beside it when they are there.
// A run is named by its file name, or by the path given when two share a
// name.
std::expected<std::vector<NamedRun>, std::string> runs_from_paths(
    const std::vector<std::string>& inputs);

}  // namespace report

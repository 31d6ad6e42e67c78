#pragma once
// The finished runs a comparison or a leaderboard reads, from run files and
// directories of them. Each source of runs gives them named, as the
// leaderboard's rows show them.
#include <expected>
#include <string>
#include <vector>

#include "report/run_model.hpp"

namespace report {

struct NamedRun {
  std::string name;
  RunModel run;
  std::string stderr_text;  // its "[bench] " lines, "" without RUN.jsonl.stderr
};

// A whole run file; the error says why it could not be read.
std::expected<RunModel, std::string> read_run_file(const std::string& path);

// Files as given, directories as their *.jsonl files in name order, each
// with the "[bench] " lines of RUN.jsonl.stderr beside it when there is one.
// A run is named by its file name, or by the path given when two share a
// name.
std::expected<std::vector<NamedRun>, std::string> runs_from_paths(
    const std::vector<std::string>& inputs);

}  // namespace report

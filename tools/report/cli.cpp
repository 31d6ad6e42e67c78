#include "report/cli.hpp"

namespace report {

std::expected<Options, std::string> parse_cli(std::span<const std::string_view> args) {
  Options o;
  bool compare = false;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto a = args[i];
    if (options_done || a == "-" || !a.starts_with("-")) {
      o.inputs.emplace_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
    } else if (a == "--help" || a == "-h") {
      Options help;
      help.mode = Mode::Help;
      return help;
    } else if (a == "--compare") {
      compare = true;
    } else if (a == "--html") {
      if (i + 1 >= args.size()) return std::unexpected("--html needs a file name");
      o.html = std::string(args[++i]);
    } else if (a.starts_with("--html=")) {
      o.html = std::string(a.substr(7));
    } else {
      return std::unexpected("unknown option " + std::string(a));
    }
  }
  if (o.html && o.html->empty()) return std::unexpected("--html needs a file name");
  if (compare && o.inputs.size() != 2)
    return std::unexpected("--compare needs exactly two result files");
  if (o.inputs.size() > 2) return std::unexpected("at most two input files");
  if (o.inputs.size() == 2) {
    if (o.html) return std::unexpected("--html makes a page for one run, not a comparison");
    for (const auto& in : o.inputs)
      if (in == "-") return std::unexpected("a comparison reads two files, not standard input");
    o.mode = Mode::Compare;
  }
  return o;
}

std::string usage_text() {
  return R"(usage: morvane-report [--html FILE] [RUN.jsonl | -]
       morvane-report [--compare] A.jsonl B.jsonl
       morvane-report --help

Reads the JSON lines a morvane-bench run writes, from the file or, without one
(or with "-"), from standard input as the run goes on. While records arrive it
shows progress: one status line redrawn in place on a terminal, one plain line
per record otherwise. When the input ends it prints a summary: every point
with its throughput, latency percentiles, goodput and power, then c_slo_max,
truncation, environment warnings, the verdict, bench_version and the result
columns. Lines that are not records are skipped with a note on standard error.

  --html FILE   also write a self-contained HTML page with charts
  --compare     compare two finished runs column by column (the default with
                two files); a difference smaller than either run's cv_primary
                is marked "within noise"
  -h, --help    this text

Exit status: 0 on success, 1 on unreadable input, 2 on a usage error.
)";
}

}  // namespace report

#pragma once
// One run of the harness as a child: the job written to a file of the run's
// own, each standard-output line handed on as it arrives, standard error
// kept.
#include <expected>
#include <functional>
#include <string>

namespace sweep {

// Receives one record line (no newline); a fault stops the run.
using LineSink = std::function<std::expected<void, std::string>(const std::string&)>;

struct BenchRun {
  int wait_status = 0;
  bool stopped = false;     // a stop signal ended it
  std::string start_fault;  // it could not be started
  std::string sink_fault;   // the sink refused a line, which ended it
  std::string stderr_text;  // its standard error (the first MiB)
};

// The morvane-bench installed beside this program.
std::string bench_beside_self();

// The job is written to `job_path` (never through a link) and left there:
// it names the run's own file, so nothing is left behind elsewhere however
// the controller ends. What is kept of standard error is also written to
// `stderr_path` as it arrives, for a run whose controller does not live to
// store it. The harness writes its figures to `figures_path`.
BenchRun run_bench(const std::string& bench, const std::string& job_path,
                   const std::string& stderr_path, const std::string& figures_path,
                   const std::string& job_text, const LineSink& sink);

}  // namespace sweep

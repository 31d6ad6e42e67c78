#pragma once
// Runs programs for the end-to-end tests: a finished run with its output, or
// a background server that is always killed when the test ends.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal or on time-out
  int signal = 0;      // the signal that ended it, if any
  std::string out;
  std::string err;
  bool timed_out = false;
  long peak_rss_kb = 0;  // the child's own peak resident set
  double seconds = 0;    // wall time from start to exit
};

// Runs argv[0] with the arguments, extra "NAME=value" entries added to the
// environment, and kills it after `timeout`.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The same as a controller that reads late: the child's standard output is a
// non-blocking pipe of the smallest size, full when the child starts and not
// read before `read_delay`.
ProcessResult run_process_read_late(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds read_delay,
                                    std::chrono::milliseconds timeout);

class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv,
                    const std::vector<std::string>& extra_env = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The next line of its standard output, or "" on end or time-out.
  std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void kill();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
};

// Path of a built tool: $MORVANE_TOOLS_DIR/<name>, else this build's tools.
std::string tool_path(const std::string& name);
// Path of the built harness: $MORVANE_BIN, else the one of this build.
std::string bench_path();
// The repository root: $MORVANE_SOURCE_ROOT, else the one of this build.
std::string source_root();

}  // namespace test_support

#pragma once
// Reading a run's standard error for its diagnostics. Only the lines shown
// are kept and only the first few MiB are read, whatever the file holds: a
// log that never ends (a device, a runaway program) costs no more than that.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "report/diagnostics.hpp"

namespace report {

struct StderrLimits {
  std::size_t lines = diagnostics_limit;  // "[bench] " lines shown
  std::size_t line_bytes = std::size_t{64} << 10;
  std::size_t input_bytes = std::size_t{4} << 20;
};

// The lines of an open descriptor, read to its end or to the input limit.
// A failed read gives its errno.
std::expected<Diagnostics, int> read_diagnostics(int fd, const StderrLimits& limits = {});

struct StderrLog {
  std::string source;  // the file read; "" when there is none
  Diagnostics diagnostics;
  std::optional<std::string> error;  // why the file could not be read
};

// The file named by --stderr, else RUN.jsonl.stderr beside a run file when
// one exists. A file named must be readable; one found beside the run must be
// readable once it is there.
StderrLog read_stderr_log(const std::optional<std::string>& named, const std::string& input,
                          const StderrLimits& limits = {});

}  // namespace report

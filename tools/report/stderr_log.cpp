/*
 * Collects the diagnostics from a run's standard error. read_stderr_log opens the file and closes
 * it again, read_diagnostics drains the descriptor line by line within the limits, and
 * take_stderr_line works each line into the result.
 */
#include "report/stderr_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "report/beside_file.hpp"
#include "report/line_reader.hpp"

namespace report {

std::expected<Diagnostics, int> read_diagnostics(int fd, const StderrLimits& limits) {
  Diagnostics d;
  LineReader reader(fd, limits.line_bytes, limits.input_bytes);
  std::string line;
  for (;;) {
    switch (reader.next(line, -1)) {
      case LineReader::Status::Line:
        take_stderr_line(d, line, limits.lines);
        break;
      case LineReader::Status::Overlong:
        // The text of an overlong line is not looked at; the line is only counted.
        ++d.other;
        break;
      case LineReader::Status::Error:
        return std::unexpected(errno);
      case LineReader::Status::Timeout:
      case LineReader::Status::End:
        // Records that the input limit cut the reading short, so the diagnostics may not cover the
        // whole log.
        if (reader.cut()) d.cut_after = limits.input_bytes;
        return d;
    }
  }
}

StderrLog read_stderr_log(const std::optional<std::string>& named, const std::string& input,
                          const StderrLimits& limits) {
  StderrLog log;
  const auto file = open_beside(named, input, ".stderr");
  if (file.fd < 0) {
    log.error = file.error;
    return log;
  }
  auto diagnostics = read_diagnostics(file.fd, limits);
  ::close(file.fd);
  if (!diagnostics) {
    log.error = "cannot read " + file.path + ": " + std::strerror(diagnostics.error());
    return log;
  }
  // Set only once the read has succeeded, so a failed one leaves source empty and error filled.
  log.source = file.path;
  log.diagnostics = std::move(*diagnostics);
  return log;
}

}  // namespace report

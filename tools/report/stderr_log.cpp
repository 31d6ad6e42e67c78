#include "report/stderr_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
        ++d.other;
        break;
      case LineReader::Status::Error:
        return std::unexpected(errno);
      case LineReader::Status::Timeout:
      case LineReader::Status::End:
        if (reader.cut()) d.cut_after = limits.input_bytes;
        return d;
    }
  }
}

StderrLog read_stderr_log(const std::optional<std::string>& named, const std::string& input,
                          const StderrLimits& limits) {
  StderrLog log;
  const bool beside = !named;
  if (beside && (input.empty() || input == "-")) return log;
  const std::string path = named ? *named : input + ".stderr";
  // A file found beside the run is read only when it is a regular file; not
  // blocking on open keeps a FIFO there from stopping the report.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (beside ? O_NONBLOCK : 0));
  if (fd < 0) {
    if (!(beside && errno == ENOENT))
      log.error = "cannot read " + path + ": " + std::strerror(errno);
    return log;
  }
  struct stat st {};
  if (beside && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return log;
  }
  auto diagnostics = read_diagnostics(fd, limits);
  ::close(fd);
  if (!diagnostics) {
    log.error = "cannot read " + path + ": " + std::strerror(diagnostics.error());
    return log;
  }
  log.source = path;
  log.diagnostics = std::move(*diagnostics);
  return log;
}

}  // namespace report

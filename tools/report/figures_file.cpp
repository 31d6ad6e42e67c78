/*
 * Finds and opens a run's figures file, reads it line by line within the given limits and hands
 * each line to the figure parser. Failures come back as a message in the result, with the figures
 * left empty.
 */
#include "report/figures_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "report/beside_file.hpp"
#include "report/line_reader.hpp"

namespace report {

std::expected<RunFigures, int> read_figures(int fd, const FiguresLimits& limits) {
  RunFigures f;
  LineReader reader(fd, limits.line_bytes, limits.input_bytes);
  std::string line;
  for (;;) {
    switch (reader.next(line, -1)) {
      case LineReader::Status::Line:
        take_figure_line(f, line, limits.figures);
        break;
      case LineReader::Status::Overlong:
        ++f.skipped;
        break;
      case LineReader::Status::Error:
        // Figures gathered before a failed read are dropped with it; the caller gets only the
        // errno.
        return std::unexpected(errno);
      case LineReader::Status::Timeout:
      case LineReader::Status::End:
        f.cut = reader.cut();
        return f;
    }
  }
}

FiguresFile read_figures_file(const std::optional<std::string>& named, const std::string& input,
                              const FiguresLimits& limits) {
  FiguresFile out;
  const auto file = open_beside(named, input, ".figures");
  if (file.fd < 0) {
    out.error = file.error;
    return out;
  }
  // read_figures leaves the descriptor open, so it is closed here before the result is checked,
  // which covers both outcomes. The errno is already held in the result by then.
  auto figures = read_figures(file.fd, limits);
  ::close(file.fd);
  if (!figures) {
    out.error = "cannot read " + file.path + ": " + std::strerror(figures.error());
    return out;
  }
  out.source = file.path;
  out.figures = std::move(*figures);
  return out;
}

}  // namespace report

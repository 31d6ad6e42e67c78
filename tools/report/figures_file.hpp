#pragma once
// Reading a run's figures file. Only the first few MiB are read and only so
// many figures are kept, whatever the file holds, as for its standard error.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "report/figures.hpp"

namespace report {

struct FiguresLimits {
  std::size_t figures = figures_limit;
  std::size_t line_bytes = std::size_t{64} << 10;
  std::size_t input_bytes = std::size_t{4} << 20;
};

// The figures of an open descriptor, read to its end or to the input limit.
// A failed read gives its errno.
std::expected<RunFigures, int> read_figures(int fd, const FiguresLimits& limits = {});

struct FiguresFile {
  std::string source;  // the file read; "" when there is none
  RunFigures figures;
  std::optional<std::string> error;  // why the file could not be read
};

// The file named by --figures, else RUN.jsonl.figures beside a run file when
// one exists.
FiguresFile read_figures_file(const std::optional<std::string>& named, const std::string& input,
                              const FiguresLimits& limits = {});

}  // namespace report

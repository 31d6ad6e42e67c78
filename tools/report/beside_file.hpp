#pragma once
// A file that goes with a run file (its standard error, its figures): the one
// named on the command line, else RUN.jsonl<suffix> beside the run when one
// exists. A file named must be readable; one found beside the run must be
// readable once it is there, and is read only when it is a regular file.
#include <optional>
#include <string>
#include <string_view>

namespace report {

struct BesideFile {
  int fd = -1;  // open for reading; -1 when there is nothing to read
  std::string path;
  std::optional<std::string> error;  // why the file could not be opened
};

// `input` is the run file, "" or "-" for standard input (nothing beside it).
BesideFile open_beside(const std::optional<std::string>& named, const std::string& input,
                       std::string_view suffix);

}  // namespace report

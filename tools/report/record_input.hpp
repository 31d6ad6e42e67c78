#pragma once
// Reading a run's records from a file or standard input, with live progress
// on standard output when asked: a status line redrawn in place on a
// terminal, one line per record otherwise. Lines that are not records are
// noted on standard error.
#include <string>

#include "report/run_model.hpp"

namespace report {

// "standard input" for "" and "-", else the input itself.
std::string display_name(const std::string& input);

// Opens an input; standard input for "" and "-". Returns -1 with errno set.
int open_input(const std::string& input);

struct ReadOutcome {
  RunModel run;
  int error = 0;  // errno of a failed read; 0 when the input was read to its end
};

ReadOutcome read_records(int fd, const std::string& name, bool show_progress);

}  // namespace report

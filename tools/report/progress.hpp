#pragma once
// Live progress while a run's records arrive: one status line redrawn in
// place on a terminal, or one plain line per record otherwise.
#include <string>

#include "report/run_model.hpp"

namespace report {

// "phase ladder | measuring point 4 | 3 points done | 12.5s"
std::string status_line(const RunModel& run, double elapsed_s);

// The line for the record just folded into `run`; empty for a blank or
// skipped line.
std::string record_line(const RunModel& run, LineKind kind, double elapsed_s);

}  // namespace report

#pragma once
// The sweep file read from disk; parse_sweep does the rest.
#include <expected>
#include <string>

#include "sweep/plan/sweep_file.hpp"

namespace sweep {

// Reads and parses the file at `path`; faults name the file.
std::expected<SweepFile, std::string> load_sweep(const std::string& path);

}  // namespace sweep

#pragma once
// Reading the job file named on the command line.
#include <string>

#include "error/bench_error.hpp"

namespace run_driver {

// Job files are a few hundred bytes; anything this large is not one.
inline constexpr std::size_t max_job_file_bytes = 16 * 1024 * 1024;

// The whole file as UTF-8 text, or a JobRead error with the cause.
error::Result<std::string> read_job_file(const std::string& path);

}  // namespace run_driver

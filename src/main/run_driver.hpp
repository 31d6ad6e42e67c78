#pragma once
// The run driver: turns a command line into a finished run, and is the one
// place where a BenchError becomes output.
#include <boost/asio/awaitable.hpp>
#include <string_view>
#include <vector>

#include "error/bench_error.hpp"
#include "main/args.hpp"
#include "runtime/executor.hpp"

namespace run_driver {

// Reads the job and corpus, builds the HTTP client and runs the probe mode
// or the benchmark.
boost::asio::awaitable<error::Result<void>> run(Args args, std::vector<runtime::Executor> lanes);

// The process entry: parses the command line, runs on the Asio runtime and
// returns the exit status.
int main_entry(int argc, char** argv);

}  // namespace run_driver

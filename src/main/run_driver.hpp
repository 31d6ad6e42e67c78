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

// The loops beside the workers' that a benchmark needs: one reads the
// engine's page, one samples the GPUs.
inline constexpr unsigned side_loop_count = 2;

// Reads the job and corpus, builds the HTTP clients and runs the probe mode
// or the benchmark. The workers run on `lanes`; `side` holds
// side_loop_count loops that no worker runs on.
boost::asio::awaitable<error::Result<void>> run(Args args, std::vector<runtime::Executor> lanes,
                                                std::vector<runtime::Executor> side);

// The process entry: parses the command line, runs on the Asio runtime and
// returns the exit status.
int main_entry(int argc, char** argv);

}  // namespace run_driver

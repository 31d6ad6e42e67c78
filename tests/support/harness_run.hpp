#pragma once
// Running the built harness and splitting what it wrote into lines.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/subprocess.hpp"

namespace test_support {

// The line a run without NVML writes first on standard error (no newline).
inline constexpr std::string_view nvml_notice =
    "[bench] NVML unavailable \xE2\x80\x94 power/throttle/VRAM columns will be null";

// Runs the harness with `args` and extra "NAME=value" environment entries,
// and kills it after `timeout`.
ProcessResult run_harness(const std::vector<std::string>& args,
                          const std::vector<std::string>& extra_env,
                          std::chrono::milliseconds timeout);

// Whether `line` tells what the engine's metrics page said; a run against
// the simulator always has such lines, and their own tests read them.
inline bool is_engine_view_line(std::string_view line) {
  for (std::string_view prefix :
       {"[bench] why: ", "[bench] engine metrics", "[bench] the engine's generated tokens "})
    if (line.starts_with(prefix)) return true;
  return line.starts_with("[bench] point c=") && line.find(" engine: ") != std::string_view::npos;
}

// The lines of `text` without their newlines; an unended last line counts.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace test_support

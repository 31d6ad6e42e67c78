#pragma once
// The command line: parse_args and the informational options.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "error/bench_error.hpp"

namespace run_driver {

struct Args {
  std::string job;
  std::optional<std::string> corpus_dir;
  std::optional<std::string> engine_evidence;
  // Where the run's figures go as JSON lines (the engine's view, failure
  // accounts, caveats); none are written without it.
  std::optional<std::string> figures;
  bool vision_compatibility_probe = false;
};

// An informational option reached on the command line: what to print, and where.
struct InfoOutput {
  std::string text;  // ends with a newline
  bool to_stderr = false;
};

using ParseOutcome = std::variant<Args, InfoOutput>;

// Reads the arguments after the program name, left to right; the first fault
// or informational option ends parsing.
error::Result<ParseOutcome> parse_args(std::span<const std::string_view> args);

std::string_view version_line();
std::string_view usage_text();

}  // namespace run_driver

#pragma once
// The command line of morvane-report.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace report {

enum class Mode { Help, Single, Compare };

struct Options {
  Mode mode = Mode::Single;
  std::vector<std::string> inputs;  // Single: none (standard input) or one, "-" = standard input
  std::optional<std::string> html;  // Single only
};

// A usage error carries the message to print before the usage hint.
std::expected<Options, std::string> parse_cli(std::span<const std::string_view> args);

std::string usage_text();

}  // namespace report

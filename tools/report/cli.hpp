#pragma once
// The command line of morvane-report.
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace report {

enum class Mode { Help, Single, Compare, Leaderboard };

struct Options {
  Mode mode = Mode::Single;
  // Single: none (standard input) or one, "-" = standard input. Leaderboard:
  // run files and directories of them.
  std::vector<std::string> inputs;
  std::optional<std::string> html;        // Single and Leaderboard
  std::optional<std::string> csv;         // Leaderboard only
  std::optional<std::string> stderr_log;  // Single only: the run's standard error
  std::optional<std::string> figures;     // Single only: the run's figures file
};

// Whether an input names a directory; asked only of file inputs.
using IsDirectory = std::function<bool(std::string_view)>;

// A usage error carries the message to print before the usage hint. Three or
// more inputs, a directory among them, or --leaderboard make a leaderboard.
std::expected<Options, std::string> parse_cli(std::span<const std::string_view> args,
                                              const IsDirectory& is_directory = {});

std::string usage_text();

}  // namespace report

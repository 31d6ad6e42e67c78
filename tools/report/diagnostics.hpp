#pragma once
// A run's "[bench] " lines from its standard error (failure accounts,
// disqualification, the NVML notice), shown beside its records.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

struct Diagnostics {
  std::vector<std::string> lines;        // "[bench] " lines, in order, without the newline
  std::size_t left_out = 0;              // "[bench] " lines past the limit
  std::size_t other = 0;                 // non-blank lines of anything else, overlong lines
  std::optional<std::size_t> cut_after;  // bytes read of a file that went on
};

inline constexpr std::size_t diagnostics_limit = 500;

// Takes one line of standard error, without its newline, into `d`; a
// carriage return at its end is dropped.
void take_stderr_line(Diagnostics& d, std::string_view line, std::size_t limit = diagnostics_limit);

// The "Diagnostics" section of the text summary; "" when there is nothing to show.
std::string diagnostics_text(const Diagnostics& d, std::string_view source);

// The same as an HTML section, every line escaped.
std::string diagnostics_html(const Diagnostics& d, std::string_view source);

}  // namespace report

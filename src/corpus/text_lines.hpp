#pragma once
// Splitting a corpus file into its non-empty lines.
#include <string_view>
#include <vector>

namespace corpus {

// Skips a leading UTF-8 byte-order mark, splits at line feeds, drops a carriage return before each
// line feed, trims Unicode white space and skips lines that are then empty. The views point into
// `text`, which must be valid UTF-8.
std::vector<std::string_view> non_empty_lines(std::string_view text);

}  // namespace corpus

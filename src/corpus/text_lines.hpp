#pragma once
// Splitting a corpus file into its non-empty lines.
#include <cstddef>
#include <string_view>
#include <vector>

namespace corpus {

// One non-empty line: its trimmed text, its 1-based number in the file and
// how many bytes the trimming took from its start (a byte-order mark, which
// editors do not show, not counted).
struct TextLine {
  std::string_view text;
  std::size_t number = 0;
  std::size_t indent = 0;
  bool operator==(const TextLine&) const = default;
};

// Skips a leading UTF-8 byte-order mark, splits at line feeds, drops a carriage return before each
// line feed, trims Unicode white space and skips lines that are then empty. The views point into
// `text`, which must be valid UTF-8.
std::vector<TextLine> non_empty_lines(std::string_view text);

}  // namespace corpus

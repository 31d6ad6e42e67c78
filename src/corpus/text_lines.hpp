#pragma once
// Line handling of corpus files: UTF-8 validation, Unicode white-space trimming
// and the split into non-empty lines.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace corpus {

// The byte offset of the first malformed UTF-8 sequence, or nothing when the
// text is well-formed (no overlong forms, surrogates or values past U+10FFFF).
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// Removes leading and trailing Unicode white space (the White_Space property)
// from well-formed UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// Splits at line feeds, drops a carriage return before each line feed, trims
// and skips lines that are then empty. The views point into `text`.
std::vector<std::string_view> non_empty_lines(std::string_view text);

}  // namespace corpus

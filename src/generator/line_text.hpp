#pragma once
// Text checks applied to every line of an event stream before it is read.
#include <string_view>

namespace generator {

// True when `s` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequences.
bool valid_utf8(std::string_view s) noexcept;

// `s` without leading and trailing Unicode White_Space. `s` must be valid UTF-8.
std::string_view trim_white_space(std::string_view s) noexcept;

}  // namespace generator

#pragma once
// UTF-8 checks shared by every reader of outside text: job and corpus files,
// event lines and error bodies.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// Byte offset of the first malformed sequence (overlong forms, surrogates,
// code points past U+10FFFF, truncation), or nothing for well-formed text.
std::optional<std::size_t> first_invalid_utf8(std::string_view s) noexcept;

inline bool valid_utf8(std::string_view s) noexcept { return !first_invalid_utf8(s); }

// `s` without leading and trailing Unicode White_Space; `s` must be valid UTF-8.
std::string_view trim_white_space(std::string_view s) noexcept;

// `bytes` as UTF-8 with every maximal invalid subsequence replaced by one
// U+FFFD, as the Unicode recommended practice describes.
std::string lossy_utf8(std::string_view bytes);

}  // namespace text

#pragma once
// Wording and positions of the job reader's errors, kept apart from the
// reader so they can be checked on their own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace job::reader {

// " at line L column C" for the byte at `stop`: lines and columns count from
// 1, columns in characters. A stop past the end names the last byte.
std::string position_suffix(std::string_view text, std::size_t stop);

// What was found, in the reader's words: string "x", integer `5`,
// floating point `1.5`, boolean `true`.
std::string found_string(std::string_view s);
std::string found_integer(std::int64_t v);
std::string found_unsigned(std::uint64_t v);
std::string found_float(double v);
std::string found_bool(bool v);

// A syntax fault at byte `stop`. `open` holds one '{' or '[' per container
// still open; `after_key` says the last thing read was an object key.
std::string describe_syntax(std::string_view text, std::size_t stop, std::string_view open,
                            bool after_key);

// The text ended before the value did.
std::string describe_eof(std::string_view text, std::string_view open);

}  // namespace job::reader

#pragma once
// The server's own words in the body of a non-2xx answer.
#include <string>
#include <string_view>

namespace generator {

// For a JSON error document (error.message, error, message or detail),
// those; else the body without its surrounding white space.
std::string error_words(std::string_view body);

}  // namespace generator

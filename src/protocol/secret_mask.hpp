#pragma once
// Secrets the program was given (an API key) never leave it in its output:
// a server may echo them in an error text that a line or a record quotes.
#include <string>
#include <string_view>

namespace protocol {

// From now on every diagnostic line and record shows `secret` as "***".
// Call at start, before any line is written.
void mask_secret(std::string secret);

// `text` with every registered secret replaced.
std::string masked(std::string text);

// The same with a given secret; pure.
std::string masked(std::string text, std::string_view secret);

}  // namespace protocol

#pragma once
// The API key a server may require, taken from OPENAI_API_KEY as other
// OpenAI-compatible clients do, and sent as a bearer token on every request.
// The key is a secret: it goes into request heads and nowhere else.
#include <optional>
#include <string>
#include <string_view>

namespace http {

// OPENAI_API_KEY, read once; absent when unset or empty.
const std::optional<std::string>& api_key();

// "Authorization: Bearer <key>\r\n" for the environment's key, or empty;
// built once, so a request head takes it without an allocation.
const std::string& authorization_field();

// The same for a given key.
std::string authorization_field_for(std::optional<std::string_view> key);

// Whether a key can go into a header field as it is: visible ASCII only, so
// that it can neither end the field nor start another.
bool fits_a_header(std::string_view key);

}  // namespace http

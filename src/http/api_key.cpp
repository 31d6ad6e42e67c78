/*
 * Reads the bearer key from the environment once and builds the header line from it, so later
 * changes to the variable go unseen.
 */
#include "http/api_key.hpp"

#include <algorithm>
#include <cstdlib>

namespace http {

const std::optional<std::string>& api_key() {
  static const std::optional<std::string> key = []() -> std::optional<std::string> {
    const char* value = std::getenv("OPENAI_API_KEY");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  }();
  return key;
}

std::string authorization_field_for(std::optional<std::string_view> key) {
  if (!key || key->empty()) return {};
  return "Authorization: Bearer " + std::string(*key) + "\r\n";
}

const std::string& authorization_field() {
  static const std::string field = authorization_field_for(api_key());
  return field;
}

bool fits_a_header(std::string_view key) {
  // Bytes above 0x7f fail whether char is signed or not; an empty key passes.
  return std::ranges::all_of(key, [](char c) { return c > ' ' && c < '\x7f'; });
}

}  // namespace http

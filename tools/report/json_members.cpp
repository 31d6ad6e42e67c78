/*
 * Looks up one key in a JSON object and hands the value back only when its stored kind fits, so a
 * caller cannot tell a missing member from one of the wrong kind.
 */
#include "report/json_members.hpp"

#include <limits>

namespace report {

namespace json = boost::json;

// Boost.JSON parses an integer that fits in 64 signed bits as int64 and uses uint64 only above
// that, so both kinds are tried. 4294967296 gives nullopt rather than wrapping to 0, and 3.0, held
// as a double, reads as absent too.
std::optional<std::uint32_t> u32_member(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (const auto* u = v->if_uint64(); u && *u <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(*u);
  if (const auto* i = v->if_int64();
      i && *i >= 0 && *i <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(*i);
  return std::nullopt;
}

std::optional<std::uint64_t> u64_member(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (const auto* u = v->if_uint64()) return *u;
  if (const auto* i = v->if_int64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

// The result points into `o`: it must not outlive the object or a change to it.
const json::string* string_member(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? v->if_string() : nullptr;
}

const json::object* object_member(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? v->if_object() : nullptr;
}

const json::array* array_member(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? v->if_array() : nullptr;
}

bool flag_member(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v != nullptr && v->is_bool() && v->get_bool();
}

std::optional<std::string> text_member(const json::object& o, std::string_view key) {
  const auto* s = string_member(o, key);
  if (s == nullptr) return std::nullopt;
  return std::string(*s);
}

}  // namespace report

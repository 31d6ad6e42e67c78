#include "report/columns.hpp"

#include <charconv>
#include <cmath>

#include "jsonval/numeric.hpp"

namespace report {

std::string column_text(const boost::json::object& columns, std::string_view key) {
  const auto* v = columns.if_contains(key);
  if (v == nullptr) return "-";
  if (v->is_null()) return "null";
  if (const auto* s = v->if_string()) return std::string(*s);
  if (v->is_bool()) return v->get_bool() ? "true" : "false";
  if (const auto* i = v->if_int64()) return std::to_string(*i);
  if (const auto* u = v->if_uint64()) return std::to_string(*u);
  if (const auto* d = v->if_double()) {
    if (!std::isfinite(*d)) return "null";
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, *d).ptr;
    return std::string(buf, end);
  }
  return "?";
}

std::optional<double> column_number(const boost::json::object& columns, std::string_view key) {
  return jsonval::num(columns, key);
}

}  // namespace report

/*
 * Shows a run's result columns as a table of name, value and unit. The rows follow the fixed
 * column lists, not the order of the JSON object, and column_text turns each value into text.
 */
#include "report/columns.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "jsonval/numeric.hpp"
#include "report/rate_run.hpp"

namespace report {
namespace {

// Holds views and a reference, so it must not outlive the column lists or the JSON object; it is
// built for one append_row call.
struct ColumnCell {
  std::string_view key;
  std::string_view unit;
  const boost::json::object& values;
};

struct ColumnsTableColumn {
  std::string_view heading;
  char align;
  std::string (*cell)(const ColumnCell&);
};

const std::array<ColumnsTableColumn, 3> columns_table_columns = {{
    {"column", 'l', [](const ColumnCell& c) { return std::string(c.key); }},
    {"value", 'r', [](const ColumnCell& c) { return column_text(c.values, c.key); }},
    {"unit", 'l', [](const ColumnCell& c) { return std::string(c.unit); }},
}};

bool usual_column(std::string_view key) {
  return std::any_of(result_columns.begin(), result_columns.end(),
                     [&](const records::ResultColumn& c) { return c.key == key; });
}

}  // namespace

std::string column_text(const boost::json::object& columns, std::string_view key) {
  const auto* v = columns.if_contains(key);
  // "-" marks an absent column, to tell it from one present as null.
  if (v == nullptr) return "-";
  if (v->is_null()) return "null";
  if (const auto* s = v->if_string()) return std::string(*s);
  if (v->is_bool()) return v->get_bool() ? "true" : "false";
  if (const auto* i = v->if_int64()) return std::to_string(*i);
  if (const auto* u = v->if_uint64()) return std::to_string(*u);
  if (const auto* d = v->if_double()) {
    // JSON has no infinity or NaN, so these read as null.
    if (!std::isfinite(*d)) return "null";
    char buf[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // such as "0.1"; 32 bytes hold the longest.
    const auto end = std::to_chars(buf, buf + sizeof buf, *d).ptr;
    return std::string(buf, end);
  }
  // Arrays and objects end up here.
  return "?";
}

std::optional<double> column_number(const boost::json::object& columns, std::string_view key) {
  return jsonval::num(columns, key);
}

CellTable columns_table(const boost::json::object& columns) {
  auto t = empty_table("columns", columns_table_columns);
  // Each usual column gets a row even when the run lacks it.
  for (const auto& column : result_columns)
    append_row(t, columns_table_columns, ColumnCell{column.key, column.unit, columns});
  // A rate run's own columns, where it has them and they are not among the usual ones.
  for (const auto& column : rate_columns)
    if (columns.contains(column.key) && !usual_column(column.key))
      append_row(t, columns_table_columns, ColumnCell{column.key, column.unit, columns});
  return t;
}

}  // namespace report

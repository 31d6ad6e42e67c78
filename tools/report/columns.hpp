#pragma once
// How a result column's value reads in a report.
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "records/result_columns.hpp"
#include "report/cell_table.hpp"

namespace report {

// The columns in the order a report shows them, with their units.
using records::result_columns;

// A column as it reads in a table: a number in its shortest exact form
// (columns are already rounded), a string as it is, "null" for null and "-"
// when the column is missing.
std::string column_text(const boost::json::object& columns, std::string_view key);

// The finite number in a column, else absent.
std::optional<double> column_number(const boost::json::object& columns, std::string_view key);

// A finished run's columns as a table of key, value and unit.
CellTable columns_table(const boost::json::object& columns);

}  // namespace report

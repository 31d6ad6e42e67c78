/*
 * Writes the result columns by walking the shared column table, and a power summary, turning
 * absent values into JSON null.
 */
#include "reduce/columns.hpp"

#include <variant>

#include "jsonval/or_null.hpp"
#include "records/result_columns.hpp"

namespace reduce {

using jsonval::or_null;

boost::json::object columns_json(const records::LadderSummary& s,
                                 const std::optional<records::PruneVerdict>& verdict) {
  const records::ColumnSource source{s, verdict};
  boost::json::object c;
  for (const auto& column : records::result_columns)
    c[column.key] = std::visit([](const auto& x) { return or_null(x); }, column.read(source));
  return c;
}

boost::json::object power_json(const records::PowerStats& power) {
  return {{"avg_w", or_null(power.avg_w)}, {"max_w", or_null(power.max_w)}};
}

}  // namespace reduce

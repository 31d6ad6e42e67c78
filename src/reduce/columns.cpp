#include "reduce/columns.hpp"

#include <type_traits>
#include <variant>

#include "records/result_columns.hpp"
#include "reduce/json_fields.hpp"

namespace reduce {
namespace {

boost::json::value column_json(const records::ColumnValue& value) {
  return std::visit(
      [](const auto& x) -> boost::json::value {
        using T = typename std::remove_cvref_t<decltype(x)>::value_type;
        if constexpr (std::is_same_v<T, double>)
          return number_or_null(x);
        else if constexpr (std::is_same_v<T, std::string_view>)
          return x ? boost::json::value(*x) : nullptr;
        else
          return integer_or_null(x);
      },
      value);
}

}  // namespace

boost::json::object columns_json(const records::LadderSummary& s,
                                 const std::optional<records::PruneVerdict>& verdict) {
  const records::ColumnSource source{s, verdict};
  boost::json::object c;
  for (const auto& column : records::result_columns)
    c[column.key] = column_json(column.read(source));
  return c;
}

boost::json::object power_json(const records::PowerStats& power) {
  return {{"avg_w", number_or_null(power.avg_w)}, {"max_w", number_or_null(power.max_w)}};
}

}  // namespace reduce

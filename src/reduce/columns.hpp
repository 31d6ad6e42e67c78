#pragma once
// The result's headline columns and the per-point power summary.
#include <boost/json/object.hpp>
#include <optional>

#include "records/ladder_records.hpp"
#include "records/prune_verdict.hpp"

namespace reduce {

// Every column of records::result_columns, always present; absent values are null.
boost::json::object columns_json(const records::LadderSummary& summary,
                                 const std::optional<records::PruneVerdict>& verdict);

// {"avg_w": ..., "max_w": ...}, null where a value is absent or not finite.
boost::json::object power_json(const records::PowerStats& power);

}  // namespace reduce

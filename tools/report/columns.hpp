#pragma once
// The 24 result columns in the order they are assembled (headline figures
// first), and how a column's value reads in a report.
#include <array>
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace report {

struct ColumnInfo {
  std::string_view key;
  std::string_view unit;  // "" when the value has none
};

inline constexpr std::array<ColumnInfo, 24> result_columns = {{
    {"ttft_ms", "ms"},
    {"tokens_per_sec_single", "tok/s"},
    {"tokens_per_sec_multi", "tok/s"},
    {"ttft_p50_ms", "ms"},
    {"ttft_p99_ms", "ms"},
    {"itl_p50_ms", "ms"},
    {"itl_p99_ms", "ms"},
    {"e2e_p50_ms", "ms"},
    {"e2e_p99_ms", "ms"},
    {"goodput_rps", "req/s"},
    {"goodput_concurrency", ""},
    {"slo_version", ""},
    {"avg_power_w", "W"},
    {"max_power_w", "W"},
    {"c_slo_max", ""},
    {"kv_capacity", "seqs"},
    {"cv_primary", ""},
    {"error_rate_max", ""},
    {"completion_integrity", ""},
    {"vram_peak_gb", "GB"},
    {"pruned_rung", ""},
    {"pruned_bar_metric", ""},
    {"pruned_bar_value", ""},
    {"incumbent_benchmark_id", ""},
}};

// A column as it reads in a table: a number in its shortest exact form
// (columns are already rounded), a string as it is, "null" for null and "-"
// when the column is missing.
std::string column_text(const boost::json::object& columns, std::string_view key);

// The finite number in a column, else absent.
std::optional<double> column_number(const boost::json::object& columns, std::string_view key);

}  // namespace report

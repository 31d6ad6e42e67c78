#pragma once
// The 24 result columns in the order a report shows them (headline figures
// first): the key each is recorded under, its unit and where its value comes
// from. The result writer and the report both walk this table, so a new column
// is one row here plus the field it reads.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "records/ladder_records.hpp"
#include "records/prune_verdict.hpp"

namespace records {

// What a column is read from: the condensed ladder and, when the run was
// stopped as dominated, the verdict.
struct ColumnSource {
  const LadderSummary& summary;
  const std::optional<PruneVerdict>& verdict;
};

// A column's value before it is written; an absent value is written as null.
using ColumnValue = std::variant<std::optional<double>, std::optional<std::uint32_t>,
                                 std::optional<std::int64_t>, std::optional<std::string_view>>;

struct ResultColumn {
  std::string_view key;
  std::string_view unit;  // "" when the value has none
  ColumnValue (*read)(const ColumnSource&);
};

namespace column_readers {

template <auto field>
constexpr ColumnValue summary(const ColumnSource& s) {
  return s.summary.*field;
}

// A verdict member, absent when the run was not stopped as dominated.
template <class T, auto field>
constexpr ColumnValue verdict(const ColumnSource& s) {
  if (!s.verdict) return std::optional<T>{};
  return std::optional<T>((*s.verdict).*field);
}

}  // namespace column_readers

inline constexpr std::array<ResultColumn, 24> result_columns = {{
    {"ttft_ms", "ms", column_readers::summary<&LadderSummary::ttft_ms>},
    {"tokens_per_sec_single", "tok/s",
     column_readers::summary<&LadderSummary::tokens_per_sec_single>},
    {"tokens_per_sec_multi", "tok/s",
     column_readers::summary<&LadderSummary::tokens_per_sec_multi>},
    {"ttft_p50_ms", "ms", column_readers::summary<&LadderSummary::ttft_p50_ms>},
    {"ttft_p99_ms", "ms", column_readers::summary<&LadderSummary::ttft_p99_ms>},
    {"itl_p50_ms", "ms", column_readers::summary<&LadderSummary::itl_p50_ms>},
    {"itl_p99_ms", "ms", column_readers::summary<&LadderSummary::itl_p99_ms>},
    {"e2e_p50_ms", "ms", column_readers::summary<&LadderSummary::e2e_p50_ms>},
    {"e2e_p99_ms", "ms", column_readers::summary<&LadderSummary::e2e_p99_ms>},
    {"goodput_rps", "req/s", column_readers::summary<&LadderSummary::goodput_rps>},
    {"goodput_concurrency", "", column_readers::summary<&LadderSummary::goodput_concurrency>},
    {"slo_version", "",
     [](const ColumnSource& s) -> ColumnValue {
       return std::optional<std::string_view>(s.summary.slo_version);
     }},
    {"avg_power_w", "W", column_readers::summary<&LadderSummary::avg_power_w>},
    {"max_power_w", "W", column_readers::summary<&LadderSummary::max_power_w>},
    {"c_slo_max", "", column_readers::summary<&LadderSummary::c_slo_max>},
    {"kv_capacity", "seqs", column_readers::summary<&LadderSummary::kv_capacity>},
    {"cv_primary", "", column_readers::summary<&LadderSummary::cv_primary>},
    {"error_rate_max", "", column_readers::summary<&LadderSummary::error_rate_max>},
    {"completion_integrity", "", column_readers::summary<&LadderSummary::completion_integrity>},
    {"vram_peak_gb", "GB", column_readers::summary<&LadderSummary::vram_peak_gb>},
    {"pruned_rung", "", column_readers::verdict<std::uint32_t, &PruneVerdict::last_concurrency>},
    {"pruned_bar_metric", "", column_readers::verdict<std::string_view, &PruneVerdict::bar_metric>},
    {"pruned_bar_value", "", column_readers::verdict<double, &PruneVerdict::bar_value>},
    {"incumbent_benchmark_id", "",
     column_readers::verdict<std::int64_t, &PruneVerdict::incumbent_benchmark_id>},
}};

}  // namespace records

#include "reduce/columns.hpp"

#include "reduce/json_fields.hpp"

namespace reduce {

boost::json::object columns_json(const records::LadderSummary& s,
                                 const std::optional<records::PruneVerdict>& verdict) {
  boost::json::object c;
  c["ttft_ms"] = number_or_null(s.ttft_ms);
  c["tokens_per_sec_single"] = number_or_null(s.tokens_per_sec_single);
  c["tokens_per_sec_multi"] = number_or_null(s.tokens_per_sec_multi);
  c["ttft_p50_ms"] = number_or_null(s.ttft_p50_ms);
  c["ttft_p99_ms"] = number_or_null(s.ttft_p99_ms);
  c["itl_p50_ms"] = number_or_null(s.itl_p50_ms);
  c["itl_p99_ms"] = number_or_null(s.itl_p99_ms);
  c["e2e_p50_ms"] = number_or_null(s.e2e_p50_ms);
  c["e2e_p99_ms"] = number_or_null(s.e2e_p99_ms);
  c["goodput_rps"] = number_or_null(s.goodput_rps);
  c["goodput_concurrency"] = integer_or_null(s.goodput_concurrency);
  c["slo_version"] = s.slo_version;
  c["avg_power_w"] = number_or_null(s.avg_power_w);
  c["max_power_w"] = number_or_null(s.max_power_w);
  c["c_slo_max"] = integer_or_null(s.c_slo_max);
  c["kv_capacity"] = number_or_null(s.kv_capacity);
  c["cv_primary"] = number_or_null(s.cv_primary);
  c["error_rate_max"] = number_or_null(s.error_rate_max);
  c["completion_integrity"] = number_or_null(s.completion_integrity);
  c["vram_peak_gb"] = number_or_null(s.vram_peak_gb);
  c["pruned_rung"] = verdict ? boost::json::value(verdict->last_concurrency) : nullptr;
  c["pruned_bar_metric"] = verdict ? boost::json::value(verdict->bar_metric) : nullptr;
  c["pruned_bar_value"] = verdict ? number_or_null(verdict->bar_value) : nullptr;
  c["incumbent_benchmark_id"] =
      verdict ? integer_or_null(verdict->incumbent_benchmark_id) : nullptr;
  return c;
}

boost::json::object power_json(const records::PowerStats& power) {
  return {{"avg_w", number_or_null(power.avg_w)}, {"max_w", number_or_null(power.max_w)}};
}

}  // namespace reduce

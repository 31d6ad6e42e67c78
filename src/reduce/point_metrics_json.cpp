#include "reduce/point_metrics_json.hpp"

#include "reduce/json_fields.hpp"

namespace reduce {

boost::json::object point_metrics_json(const records::PointMetrics& m) {
  return {{"completed", m.completed},
          {"duration_s", number_or_null(m.duration_s)},
          {"good", m.good},
          {"mean_e2el_ms", number_or_null(m.mean_e2el_ms)},
          {"median_e2el_ms", number_or_null(m.median_e2el_ms)},
          {"p99_e2el_ms", number_or_null(m.p99_e2el_ms)},
          {"mean_itl_ms", number_or_null(m.mean_itl_ms)},
          {"median_itl_ms", number_or_null(m.median_itl_ms)},
          {"p99_itl_ms", number_or_null(m.p99_itl_ms)},
          {"mean_tpot_ms", number_or_null(m.mean_tpot_ms)},
          {"median_tpot_ms", number_or_null(m.median_tpot_ms)},
          {"p99_tpot_ms", number_or_null(m.p99_tpot_ms)},
          {"mean_ttft_ms", number_or_null(m.mean_ttft_ms)},
          {"median_ttft_ms", number_or_null(m.median_ttft_ms)},
          {"p99_ttft_ms", number_or_null(m.p99_ttft_ms)},
          {"num_prompts", m.num_prompts},
          {"output_throughput", number_or_null(m.output_throughput)},
          {"request_goodput", number_or_null(m.request_goodput)},
          {"request_throughput", number_or_null(m.request_throughput)},
          {"short_stops", m.short_stops},
          {"total_output_tokens", m.total_output_tokens},
          {"total_token_throughput", number_or_null(m.total_token_throughput)}};
}

}  // namespace reduce
